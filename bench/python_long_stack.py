"""The Python route of "10,000 frames" (docs/python.md): a long stack of 16-bit
frames in an .npy file, inverted into an .npy file of float32 values by
examples/invert_memmap.py (numpy.memmap in, korvind.invert's out= into a
numpy.memmap, a chunk at a time), beside the command line's route for the
same files (korvind -all -format npy), in alternation, each under GNU time:
the wall time, the rate, the processor time and the peak memory of each
run, the medians, and the Python route's wall and processor time over the
command line's.

    python bench/python_long_stack.py [--program build/app/korvind]
        [--frames 1000] [--size 1024] [--rounds 3] [--chunk-mib 8] [--work DIR]

The frames are those of bench/long_stack.sh: the worked example's two
Gaussian rings about the middle boundary, 2000 counts at the peak, with
Poisson noise, 16 distinct frames over and over. The stack and the outputs
(FRAMES x SIZE^2 x 2 bytes in, twice that out) go to a scratch directory,
deleted at the end; the runs write real files, so the disk is part of the
figures. Needs the korvind package, GNU time (/usr/bin/time) and the
program.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy as np

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(SOURCE, "examples", "invert_memmap.py")


def make_stack(path, frames, size):
    """bench/long_stack.sh's stack, as one .npy array."""
    half = size // 2
    centre = np.arange(half) + 0.5
    profile = 0.6 * np.exp(-0.5 * ((centre - 0.30 * half) / (0.12 * half)) ** 2) + \
        np.exp(-0.5 * ((centre - 0.68 * half) / (0.05 * half)) ** 2)
    edge = np.arange(half + 1.0)
    path_lengths = np.sqrt(np.clip(edge[None, :] ** 2 - centre[:, None] ** 2, 0, None))
    projection = (np.diff(path_lengths, axis=1) * profile[None, :]).sum(axis=1)
    row = np.concatenate([projection[::-1], projection])
    envelope = np.exp(-0.5 * ((np.arange(size) + 0.5 - size / 2) / (0.3 * size)) ** 2)
    mean = 2000 * np.outer(envelope, row) / row.max()
    rng = np.random.default_rng(7)
    distinct = [rng.poisson(mean).astype("<u2") for _ in range(16)]
    stack = np.lib.format.open_memmap(path, mode="w+", dtype="<u2", shape=(frames, size, size))
    for i in range(frames):
        stack[i] = distinct[i % 16]
    stack.flush()


def timed(args, stdout=None):
    """GNU time's wall seconds, processor seconds and peak memory (MiB) of a
    run of args."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", report.name, *args],
                       stdout=stdout, check=True)
        wall, user, system, peak = report.read().split()[-4:]
    return float(wall), float(user) + float(system), int(peak) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "app", "korvind"))
    parser.add_argument("--frames", type=int, default=1000)
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--chunk-mib", type=float, default=8)
    parser.add_argument("--work", default=None, help="where the scratch directory goes")
    given = parser.parse_args()
    work = tempfile.mkdtemp(prefix="python_long_stack.", dir=given.work)
    try:
        stack = os.path.join(work, "stack.npy")
        make_stack(stack, given.frames, given.size)
        print(f"stack: {given.frames} frames of {given.size} x {given.size}, 16 bits "
              f"({os.path.getsize(stack) / 2**20:.0f} MiB as NPY)")
        routes = {
            "python": lambda out: timed([sys.executable, EXAMPLE, stack, out, "--axis", "auto",
                                         "--chunk-mib", str(given.chunk_mib)],
                                        stdout=subprocess.DEVNULL),
            "program": lambda out: timed([given.program, "-all", "-format", "npy", "-axis",
                                          "auto", stack], stdout=open(out, "wb")),
        }
        figures = {name: [] for name in routes}
        for _ in range(given.rounds):
            for name, run in routes.items():
                out = os.path.join(work, "out.npy")
                load = open("/proc/loadavg").read().split()[:3]
                wall, cpu, peak = run(out)
                os.unlink(out)
                figures[name].append((wall, cpu, peak))
                print(f"{name:8s} {wall:7.1f} s wall, {cpu:7.1f} s cpu, "
                      f"{given.frames / wall:6.1f} frames/s, peak memory {peak:6.1f} MiB "
                      f"(load {' '.join(load)})")
        for name, runs in figures.items():
            wall, cpu, peak = (statistics.median(f[i] for f in runs) for i in range(3))
            print(f"median {name:8s} {wall:7.1f} s wall, {cpu:7.1f} s cpu, "
                  f"{given.frames / wall:6.1f} frames/s, peak memory {peak:6.1f} MiB")
        ratios = [(p[0] / c[0], p[1] / c[1]) for p, c in zip(figures["python"],
                                                              figures["program"])]
        print(f"python over program, median of {given.rounds} rounds: wall "
              f"{statistics.median(r[0] for r in ratios):.2f}, cpu "
              f"{statistics.median(r[1] for r in ratios):.2f}")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
