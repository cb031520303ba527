"""The speed targets, each measured against the floating-point ceiling in the
same run, printed as one table with a PASS or SHORT word per target:

  the kernel at half-widths 256 (one thread, every thread) and 512;
  the command line on a stream of 1024 x 1024 16-bit frames, float output
  from a file to a file, and on a stream of 2048 x 512 frames in each
  output format;
  -axis auto beside the axis given (2048 x 2048 and 1024 x 1024);
  the uncertainty (-sigma) beside the inversion alone, and the
  distributions (-distributions) beside it;
  Python, a stack of 1024 x 1024 frames through korvind.invert, where the
  package is installed.

    python bench/targets.py [--build build-bench] [--rounds 5] [--quick]

Runs that are compared alternate, and each figure is the median of its
rounds. A share of the ceiling is terms per second (a half of width n costs
n (n - 1) / 2 multiply-adds per row) over the ceiling's: independent
multiplies and adds on as many threads (bench/ceiling.h). Nothing here
asserts: the table is the report. Quote the machine's load with it
(printed at the start and the end).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load():
    return os.getloadavg()[0]


def terms(rows, cols, axis=None):
    left = cols // 2 if axis is None else axis
    right = cols - left
    return rows * (left * (left - 1) + right * (right - 1)) / 2


def bench_rows(build, pattern, repetitions):
    """The counters of invert_bench's benchmarks matching pattern: the median
    of the repetitions, or the one run."""
    command = [os.path.join(build, "bench", "invert_bench"), f"--benchmark_filter={pattern}",
               "--benchmark_min_time=0.2"]
    if repetitions > 1:
        command += [f"--benchmark_repetitions={repetitions}",
                    "--benchmark_report_aggregates_only=true"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        if not line.startswith("bm_") or (repetitions > 1 and "_median" not in line):
            continue
        name = line.split()[0].replace("_median", "")
        row = {}
        for key, value, unit in re.findall(r"([\w/]+)=([0-9.]+)([kMGT]?)", line):
            row[key] = float(value) * {"": 1, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}[unit]
        rows[name] = row
    return rows


def ceiling(build, threads, repetitions):
    rows = bench_rows(build, f"bm_ceiling/threads:{threads}/", repetitions)
    return next(iter(rows.values()))["terms/s"]


def timed(command, stdin_path=None, stdout_path=os.devnull):
    with open(stdin_path or os.devnull, "rb") as stdin, open(stdout_path, "wb") as stdout:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def alternate(runs, rounds):
    """Medians of the named runs, timed in turn, round after round."""
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            times[name].append(run())
    return {name: statistics.median(t) for name, t in times.items()}


def frames_file(build, path, cols, rows, count, distinct=4):
    """A stream of count 16-bit PGM frames of rings with noise."""
    if os.path.exists(path):
        return path
    made = []
    for seed in range(distinct):
        made.append(subprocess.run(
            [os.path.join(build, "examples", "project_rings"), "-cols", str(cols), "-rows",
             str(rows), "-noise-peak", "0.01", "-seed", str(seed + 1)],
            capture_output=True, check=True).stdout)
    with open(path, "wb") as f:
        for i in range(count):
            f.write(made[i % distinct])
    return path


class table:
    def __init__(self):
        self.rows = []

    def add(self, target, measured, share, goal, higher_is_better=True):
        ok = share >= goal if higher_is_better else share <= goal
        self.rows.append((target, measured, share, goal, "PASS" if ok else "SHORT",
                          higher_is_better))

    def print(self):
        print(f"{'target':58} {'measured':>22} {'share':>7} {'goal':>7}  word")
        for target, measured, share, goal, word, higher in self.rows:
            sign = ">=" if higher else "<="
            print(f"{target:58} {measured:>22} {share:7.3f} {sign}{goal:5.2f}  {word}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="small sizes, one round (CI smoke)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    rounds = 1 if args.quick else args.rounds
    repetitions = 1 if args.quick else 5
    korvind = os.path.join(build, "app", "korvind")
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    print(f"load at the start: {load():.2f}")
    t = table()
    try:
        one, two = ceiling(build, 1, repetitions), ceiling(build, os.cpu_count(), repetitions)
        print(f"ceiling: {one:.3e} terms/s on one thread, {two:.3e} on {os.cpu_count()}")

        kernel = bench_rows(build, "bm_batched/avx512(_all)?/n:(256|512)/", repetitions)
        for name, row in sorted(kernel.items()):
            n = re.search(r"n:(\d+)", name).group(1)
            threads = re.search(r"threads:(\d+)", name).group(1)
            goal = {("256", "1"): 0.85, ("512", "1"): 0.88}.get((n, threads), 0.80 if n == "256" else 0.88)
            t.add(f"kernel, half-width {n}, {threads} thread(s)", f"{row['terms/s'] / 1e9:.2f}e9 terms/s",
                  row["of_ceiling"], goal)

        count = 4 if args.quick else 100
        size = 256 if args.quick else 1024
        square = frames_file(build, os.path.join(scratch, "square.pgm"), size, size, count)
        out = os.path.join(scratch, "out.npy")
        medians = alternate({"npy": lambda: timed([korvind, "-all", "-format", "npy", square],
                                                  stdout_path=out)}, rounds)
        rate = count * terms(size, size) / medians["npy"]
        t.add(f"command line, {count} frames of {size}^2, -format npy, file to file",
              f"{count / medians['npy']:.0f} frames/s", rate / two, 0.85)

        cols, rows = (256, 64) if args.quick else (2048, 512)
        stream = frames_file(build, os.path.join(scratch, "stream.pgm"), cols, rows, count)
        medians = alternate({f: (lambda f=f: timed([korvind, "-all", "-format", f, stream]))
                             for f in ("pgm", "npy", "tiff")}, rounds)
        for f, seconds in medians.items():
            rate = count * terms(rows, cols) / seconds
            t.add(f"command line, {count} frames of {cols} x {rows}, -format {f}",
                  f"{count / seconds:.0f} frames/s", rate / two, 0.85)

        for size in ((256,) if args.quick else (2048, 1024)):
            image = frames_file(build, os.path.join(scratch, f"axis{size}.pgm"), size, size, 1)
            medians = alternate({
                "given": lambda: timed([korvind, "-axis", str(size // 2), image]),
                "auto": lambda: timed([korvind, "-axis", "auto", image])}, rounds * 3)
            t.add(f"-axis auto beside the axis given, {size}^2",
                  f"{medians['auto'] * 1e3:.1f} ms vs {medians['given'] * 1e3:.1f}",
                  medians["auto"] / medians["given"], 1.05, higher_is_better=False)

        sigma_file = os.path.join(scratch, "sigma.npy")
        csv = os.path.join(scratch, "d.csv")
        base = [korvind, "-all", "-format", "npy", square]
        medians = alternate({
            "alone": lambda: timed(base, stdout_path=out),
            "sigma": lambda: timed([korvind, "-all", "-format", "npy", "-noise", "poisson",
                                    "-sigma", sigma_file, square], stdout_path=out),
            "distributions": lambda: timed([korvind, "-all", "-format", "npy", "-distributions",
                                            csv, square], stdout_path=out)}, rounds)
        t.add("the uncertainty beside the inversion alone (-sigma)",
              f"{medians['sigma'] / medians['alone']:.2f} x", medians["sigma"] / medians["alone"],
              2.0, higher_is_better=False)
        t.add("the distributions beside the inversion alone",
              f"{medians['distributions'] / medians['alone']:.2f} x",
              medians["distributions"] / medians["alone"], 1.10, higher_is_better=False)

        try:
            import numpy as np
            import korvind as module
        except ImportError:
            print("the korvind package is not installed: the Python row is left out")
        else:
            frames = 4 if args.quick else 40
            size = 256 if args.quick else 1024
            stack = np.stack([np.fromfile(square, dtype=">u2", offset=len(b"P5\n%d %d\n65535\n" % (size, size)),
                                          count=size * size).reshape(size, size).astype(np.uint16)] * frames)
            module.invert(stack[:1])  # warm
            # A new result array each call, and one kept (out=): the first
            # also times the system handing over fresh memory, which swings
            # with the machine's state (numpy asks for huge pages).
            kept = np.empty(stack.shape, np.float32)
            medians = alternate({
                "stack": lambda: _time_call(lambda: module.invert(stack)),
                "out": lambda: _time_call(lambda: module.invert(stack, out=kept))}, rounds)
            for name, words in (("stack", ""), ("out", ", out=")):
                rate = frames * terms(size, size) / medians[name]
                t.add(f"Python, a stack of {frames} frames of {size}^2 through korvind.invert{words}",
                      f"{frames / medians[name]:.0f} frames/s", rate / two, 0.85)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    t.print()
    print(f"load at the end: {load():.2f}")


def _time_call(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


if __name__ == "__main__":
    sys.exit(main())
