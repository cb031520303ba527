"""Times korvind.invert against PyAbel's fastest inverse Abel transform on
PyAbel's benchmark grid: square float64 images of n = 65, 129, 257, 513,
1025, 2049 and 4097 pixels (random values, as abel.benchmark.AbelTiming
makes them), and an Engine called once per frame of a 1000-frame 256 x 256
stack.

PyAbel's methods are timed as its own benchmark times them: warm, with
their bases cached, on the half image of n rows and n // 2 + 1 columns
(its axis in column 0), or the whole image for rbasex. korvind inverts the
whole image, both halves, about the column boundary n // 2. First each of
PyAbel's inverse methods (basex, three_point, onion_peeling, daun, rbasex,
hansenlaw) is timed to find the fastest at each n; then korvind and that
method are timed in alternation, round after round, and the table shows
the medians and the median over rounds of PyAbel's time over korvind's
(above 1: korvind is faster), for PyAbel's half image (its benchmark's
figure) and for both halves (two calls, or one of rbasex, which takes the
whole image: the work korvind does).

    python bench/pyabel_grid.py [--sizes 65,129,...] [--rounds 7] [--threads N]
                                [--frames 1000] [--quick]

PyAbel's matrix methods run on numpy's BLAS, with its threads; on a shared
machine those threads wait for each other and their times scatter widely.
One core each is the steadier comparison:

    OPENBLAS_NUM_THREADS=1 python bench/pyabel_grid.py --threads 1

Needs the korvind package (pip install .) and PyAbel (bench/requirements.txt).
"""
import argparse
import os
import statistics
import time

import numpy as np

import korvind

SIZES = (65, 129, 257, 513, 1025, 2049, 4097)
# PyAbel's methods that transform the whole image, both halves in one call.
WHOLE_IMAGE = ("rbasex",)


def pyabel_inverses(whole, half):
    """PyAbel's inverse methods, each warm and with its basis cached, as
    functions of (whole, half) that transform the image they need."""
    from abel import basex, dasch, daun, hansenlaw, rbasex
    width = half.shape[1]
    bases = {
        "basex": basex.get_bs_cached(width, basis_dir=None, direction="inverse"),
        "three_point": dasch.get_bs_cached("three_point", width, basis_dir=None),
        "onion_peeling": dasch.get_bs_cached("onion_peeling", width, basis_dir=None),
    }
    daun.get_bs_cached(width, direction="inverse")
    rbasex.rbasex_transform(whole)  # caches the basis and its distributions
    return {
        "basex": lambda w, h: basex.basex_core_transform(h, bases["basex"]),
        "three_point": lambda w, h: dasch.dasch_transform(h, bases["three_point"]),
        "onion_peeling": lambda w, h: dasch.dasch_transform(h, bases["onion_peeling"]),
        "daun": lambda w, h: daun.daun_transform(h, direction="inverse", verbose=False),
        "rbasex": lambda w, h: rbasex.rbasex_transform(w),
        "hansenlaw": lambda w, h: hansenlaw.hansenlaw_transform(h, direction="inverse"),
    }


def drop_bases():
    from abel import basex, dasch, daun, rbasex
    for module in (basex, dasch, daun, rbasex):
        module.cache_cleanup()


def repeats_for(run, least=0.05):
    """How many calls of run take at least `least` seconds (after a warm call)."""
    run()
    count = 1
    while True:
        start = time.perf_counter()
        for _ in range(count):
            run()
        if time.perf_counter() - start >= least:
            return count
        count *= 2


def seconds_per_call(run, count):
    start = time.perf_counter()
    for _ in range(count):
        run()
    return (time.perf_counter() - start) / count


def alternate(runs, rounds):
    """{name: [seconds per call, one per round]}, the runs timed in turn in
    every round."""
    counts = {name: repeats_for(run) for name, run in runs.items()}
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            times[name].append(seconds_per_call(run, counts[name]))
    return times


def ratio(slow, fast):
    return statistics.median(s / f for s, f in zip(slow, fast))


def fastest_pyabel(methods, whole, half, rounds):
    """The name of the fastest method, by its best round: a load that comes
    and goes on a shared machine slows some rounds, never speeds one up."""
    times = alternate({name: (lambda m: lambda: m(whole, half))(method)
                       for name, method in methods.items()}, rounds)
    return min(times, key=lambda name: min(times[name]))


def grid_row(n, rounds, threads, methods_rounds):
    rng = np.random.default_rng(n)
    whole = rng.standard_normal((n, n))
    half = np.ascontiguousarray(whole[:, n // 2:])  # the axis column first
    mirrored = np.ascontiguousarray(whole[:, n // 2::-1])
    methods = pyabel_inverses(whole, half)
    name = fastest_pyabel(methods, whole, half, methods_rounds)
    method = methods[name]
    engine = korvind.Engine()
    both = (lambda: method(whole, half)) if name in WHOLE_IMAGE \
        else (lambda: (method(whole, half), method(whole, mirrored)))
    times = alternate({
        "korvind": lambda: engine.invert(whole, axis=n // 2, threads=threads),
        "pyabel half": lambda: method(whole, half),
        "pyabel both": both,
    }, rounds)
    drop_bases()
    engine.close()
    return name, times


def stack_row(frames, size, rounds, threads, methods_rounds):
    """An Engine called once per frame against PyAbel's fastest method, a
    call per frame."""
    rng = np.random.default_rng(size)
    stack = rng.standard_normal((frames, size, size))
    halves = np.ascontiguousarray(stack[:, :, size // 2 - 1:])  # PyAbel's n // 2 + 1 columns
    methods = pyabel_inverses(stack[0], halves[0])
    name = fastest_pyabel(methods, stack[0], halves[0], methods_rounds)
    method = methods[name]
    engine = korvind.Engine()

    def korvind_frames():
        for frame in stack:
            engine.invert(frame, axis=size // 2, threads=threads)

    def pyabel_frames():
        for frame, half in zip(stack, halves):
            method(frame, half)

    times = {"korvind": [], "pyabel half": []}
    korvind_frames()
    pyabel_frames()
    for _ in range(rounds):
        times["korvind"].append(seconds_per_call(korvind_frames, 1) / frames)
        times["pyabel half"].append(seconds_per_call(pyabel_frames, 1) / frames)
    drop_bases()
    engine.close()
    return name, times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", type=int, default=None,
                        help="korvind's threads (default: every core)")
    parser.add_argument("--frames", type=int, default=1000)
    parser.add_argument("--quick", action="store_true", help="a smoke run: small and short")
    args = parser.parse_args()
    sizes = [int(n) for n in args.sizes.split(",")]
    methods_rounds = 5
    if args.quick:
        sizes, args.rounds, args.frames, methods_rounds = [65, 129], 2, 20, 1
    load = os.getloadavg()[0]
    print(f"{os.cpu_count()} cores, load {load:.1f} at the start; korvind threads="
          f"{args.threads or 'every core'}; {args.rounds} rounds in alternation; medians")
    print(f"{'n':>10} {'PyAbel fastest':>14} {'PyAbel ms':>10} {'korvind ms':>11} "
          f"{'x (half)':>9} {'x (both)':>9} {'target':>7}")
    for n in sizes:
        name, times = grid_row(n, args.rounds, args.threads, methods_rounds)
        target = 2.0 if n <= 1025 else 1.5
        print(f"{n:>10} {name:>14} {statistics.median(times['pyabel half']) * 1e3:10.3f} "
              f"{statistics.median(times['korvind']) * 1e3:11.3f} "
              f"{ratio(times['pyabel half'], times['korvind']):9.2f} "
              f"{ratio(times['pyabel both'], times['korvind']):9.2f} {target:7.1f}", flush=True)
    name, times = stack_row(args.frames, 256, max(3, args.rounds // 2), args.threads,
                            methods_rounds)
    print(f"{'256/frame':>10} {name:>14} {statistics.median(times['pyabel half']) * 1e3:10.3f} "
          f"{statistics.median(times['korvind']) * 1e3:11.3f} "
          f"{ratio(times['pyabel half'], times['korvind']):9.2f} {'':>9} {2.0:7.1f}")
    print(f"load {os.getloadavg()[0]:.1f} at the end; 256/frame: an Engine called once per "
          f"frame of {args.frames} frames of 256 x 256, against PyAbel's fastest on each "
          f"frame's half")


if __name__ == "__main__":
    main()
