"""What inverting the frames of an .npy file on a Dask cluster costs the
client: the size of the graph it sends and the peak of its memory, for the
guide's route (korvind.dask.from_npy, korvind.dask.invert,
korvind.dask.to_npy: the workers read and write the file) against wrapping
the memory-mapped array in dask.array.from_array, mapping korvind.invert
over its blocks and saving the computed result (the frames pickled into the
graph, the result gathered by the client). Each route runs in a process of
its own on a LocalCluster of two worker processes (its scheduler in the
client's process, as LocalCluster places it), so that each peak is its own,
beside a process that starts the same cluster and does no work.

    python bench/dask_client.py [--megabytes 100] [--dir /tmp]

Needs korvind (pip install .) and dask[distributed].
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

ROUTE = '''
import pickle, resource, sys
import numpy as np
import dask.array as da
from dask.distributed import Client, LocalCluster
import korvind, korvind.dask

route, folder = sys.argv[1], sys.argv[2]
with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \\
        Client(cluster):
    if route == "idle":
        graph = 0
    elif route == "guide":
        frames = korvind.dask.from_npy(folder + "/frames.npy", frames_per_chunk=16)
        radial = korvind.dask.invert(frames, axis=256, pixsize=0.05, threads=1)
        graph = len(pickle.dumps(dict(radial.__dask_graph__())))
        korvind.dask.to_npy(radial, folder + "/radial.npy")
    else:
        frames = da.from_array(np.load(folder + "/frames.npy", mmap_mode="r"),
                               chunks=(16, -1, -1))
        radial = frames.map_blocks(korvind.invert, axis=256, pixsize=0.05, threads=1,
                                   dtype=np.float32)
        graph = len(pickle.dumps(dict(radial.__dask_graph__())))
        np.save(folder + "/radial.npy", radial.compute())
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(graph, peak)
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--megabytes", type=float, default=100)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    frame_bytes = 256 * 512 * 2
    count = max(16, int(args.megabytes * 1e6 / frame_bytes))
    with tempfile.TemporaryDirectory(dir=args.dir) as folder:
        rng = np.random.default_rng(1)
        frames = np.lib.format.open_memmap(os.path.join(folder, "frames.npy"), mode="w+",
                                           dtype=np.uint16, shape=(count, 256, 512))
        for f in range(0, count, 64):
            frames[f:f + 64] = rng.integers(0, 4000, (min(64, count - f), 256, 512))
        frames.flush()
        del frames
        size = os.path.getsize(os.path.join(folder, "frames.npy"))
        print(f"{count} frames of 256 x 512 uint16, a file of {size / 1e6:.0f} MB; "
              f"the result is float32, {2 * size / 1e6:.0f} MB")
        print(f"{'route':>40} {'graph kB':>9} {'client peak MB':>15}")
        results = {}
        for route in ("idle", "guide", "from_array"):
            run = subprocess.run([sys.executable, "-c", ROUTE, route, folder],
                                 capture_output=True, text=True, timeout=1800)
            if run.returncode != 0:
                print(run.stderr)
                raise SystemExit(1)
            graph, peak = (int(v) for v in run.stdout.split()[-2:])
            if route != "idle":
                results[route] = np.load(os.path.join(folder, "radial.npy"),
                                         mmap_mode="r")[:4].copy()
            name = {"idle": "the cluster alone, no work",
                    "guide": "korvind.dask: from_npy, invert, to_npy",
                    "from_array": "from_array(mmap), map_blocks, save"}[route]
            print(f"{name:>40} {graph / 1e3:9.1f} {peak / 1e6:15.0f}")
        assert np.array_equal(results["guide"], results["from_array"])


if __name__ == "__main__":
    main()
