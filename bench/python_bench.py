"""Times, per frame and in one run, the routes from numpy to an inversion:
korvind.invert on a 3-D stack (and in one call per frame), the command line
through a pipe (the PGM route of examples/korvind_numpy.py), and PyAbel's
warm inverse transforms (daun, three_point, onion_peeling, basex) on the same
frames' halves, including their conversion to float: both halves of each
frame (the right one, then the mirrored left one), the work korvind does,
and the right half alone. Rounds alternate the routes, so each
ratio compares two routes measured side by side; the medians are printed.

Then what a call costs beyond its frame: a korvind.Engine called once per
frame, and korvind.invert called once per frame (this thread's engine),
against one call on the stack, at 64 x 64 and 512 x 512 (target: at most
1.1 times the stacked call); and how soon Ctrl-C stops a stack of small
frames (target: within 50 ms).

    python bench/python_bench.py [--program build/app/korvind] [--frames 10]
                                 [--rounds 5] [--size 2048] [--call-rounds 9]
                                 [--part all|routes|calls|ctrl-c] [--quick]

Needs the korvind package (pip install .), and PyAbel for its rows.
"""
import argparse
import os
import signal
import statistics
import sys
import threading
import time

import numpy as np

import korvind

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "examples"))
from korvind_numpy import invert as invert_by_pipe  # noqa: E402


def frames_of_rings(count, size, seed=1):
    """16-bit frames symmetric about the boundary at half the width: two
    Gaussian rings fading down the rows, with seeded Poisson-like noise."""
    rng = np.random.default_rng(seed)
    radius = np.abs(np.arange(size) - size // 2 + 0.5)
    profile = (0.6 * np.exp(-((radius - 0.2 * size) / (0.08 * size)) ** 2)
               + np.exp(-((radius - 0.35 * size) / (0.03 * size)) ** 2))
    envelope = np.exp(-((np.arange(size) - size / 2) / (0.4 * size)) ** 2)
    clean = np.outer(envelope, profile) * 40000.0
    return np.stack([np.clip(clean + rng.normal(0, 400, clean.shape), 0, 65535)
                     .astype(np.uint16) for _ in range(count)])


def per_frame(run, frames):
    start = time.perf_counter()
    run()
    return (time.perf_counter() - start) / frames


def pyabel_routes():
    try:
        import abel
    except ImportError:
        print("PyAbel is not installed: its rows are left out (pip install PyAbel)")
        return {}
    return {
        "PyAbel daun": lambda half: abel.daun.daun_transform(half, verbose=False),
        "PyAbel three_point": lambda half: abel.dasch.three_point_transform(half, basis_dir=None),
        "PyAbel onion_peeling":
            lambda half: abel.dasch.onion_peeling_transform(half, basis_dir=None),
        "PyAbel basex": lambda half: abel.basex.basex_transform(half, basis_dir=None,
                                                                verbose=False),
    }


def routes(args):
    if args.quick:
        args.frames, args.rounds, args.size = 2, 1, 256
    frames = frames_of_rings(args.frames, args.size)
    axis = args.size // 2
    right_halves = list(frames[:, :, axis:])
    # Both halves of each frame, each with its axis at column 0: one call each.
    both_halves = [half for f in frames for half in (f[:, axis:], f[:, axis - 1::-1])]
    n = len(frames)

    # The pipe route gives the command line's samples; checked once here.
    pipe_result = invert_by_pipe(frames[0], program=args.program)
    assert np.array_equal(pipe_result, korvind.invert(frames[0], output="samples")), \
        "korvind.invert and the command line differ"

    routes = {
        "korvind.invert, 3-D stack": lambda: korvind.invert(frames),
        "korvind.invert, a call per frame": lambda: [korvind.invert(f) for f in frames],
        "command line through a pipe (PGM)":
            lambda: [invert_by_pipe(f, program=args.program) for f in frames],
    }
    for name, transform in pyabel_routes().items():
        for halves, which in ((both_halves, "both halves"), (right_halves, "right half")):
            transform(halves[0].astype(np.float64))  # warm: bases built and cached
            routes[f"{name}, {which}"] = (
                lambda t, hs: lambda: [t(h.astype(np.float64)) for h in hs])(transform, halves)

    times = {name: [] for name in routes}
    for _ in range(args.rounds):
        for name, run in routes.items():
            times[name].append(per_frame(run, n))

    mine = times["korvind.invert, 3-D stack"]
    print(f"{n} frames of {args.size} x {args.size} 16-bit samples, {args.rounds} rounds, "
          f"{os.cpu_count()} cores; medians per frame, and the median over rounds of "
          f"each route's time over korvind.invert's in the same round")
    print(f"{'route':40} {'ms/frame':>9} {'x korvind.invert':>17}")
    for name, seconds in times.items():
        ratio = statistics.median(t / k for t, k in zip(seconds, mine))
        print(f"{name:40} {statistics.median(seconds) * 1000:9.1f} {ratio:17.2f}")
    for which in ("both halves", "right half"):
        pyabel = [name for name in times if name.startswith("PyAbel") and name.endswith(which)]
        if pyabel:
            fastest = min(pyabel, key=lambda name: statistics.median(times[name]))
            ratio = statistics.median(t / k for t, k in zip(times[fastest], mine))
            print(f"against PyAbel's fastest warm call ({fastest}): {ratio:.2f}x "
                  f"(target 2.5x)")
    pipe = times["command line through a pipe (PGM)"]
    print(f"against the pipe route: "
          f"{statistics.median(t / k for t, k in zip(pipe, mine)):.2f}x (target 3x)")


def calls_against_the_stack(rounds, quick):
    """A call per frame, on an Engine and through korvind.invert, each call's
    result kept, against one call on the stack of the same frames, in
    alternation; in wall time, and in the process's CPU time, which other
    processes on a shared machine do not inflate."""
    print(f"\na call per frame against one call on the stack, {rounds} rounds in "
          f"alternation, load {os.getloadavg()[0]:.1f}; the median per frame of the stacked "
          f"call, and the median over rounds of each route's time over the stacked call's")
    print("Engine, invert: a new array per frame; out: Engine.invert(frame, out=stack[i])")
    print(f"{'frames':>16} {'stacked us':>11} {'Engine x':>9} {'invert x':>9} {'out x':>7} "
          f"{'Engine cpu x':>13} {'invert cpu x':>13} {'out cpu x':>10}  (target 1.10)")
    for size, count in ((64, 1000), (512, 40)):
        if quick:
            count = 20
        frames = frames_of_rings(count, size, seed=2)
        engine = korvind.Engine()

        def into_one_stack():
            result = np.empty(frames.shape, np.float32)
            for i, frame in enumerate(frames):
                engine.invert(frame, out=result[i])
            return result

        routes = {
            "stacked": lambda: engine.invert(frames),
            "engine": lambda: [engine.invert(frame) for frame in frames],
            "invert": lambda: [korvind.invert(frame) for frame in frames],
            "out": into_one_stack,
        }
        for run in routes.values():
            run()
        wall = {name: [] for name in routes}
        cpu = {name: [] for name in routes}
        for _ in range(rounds):
            for name, run in routes.items():
                start, start_cpu = time.perf_counter(), time.process_time()
                run()
                wall[name].append(time.perf_counter() - start)
                cpu[name].append(time.process_time() - start_cpu)

        def ratio(times, name):
            return statistics.median(t / s for t, s in zip(times[name], times["stacked"]))

        print(f"{count:>5} x {size:>3}^2   {statistics.median(wall['stacked']) / count * 1e6:11.1f} "
              f"{ratio(wall, 'engine'):9.3f} {ratio(wall, 'invert'):9.3f} {ratio(wall, 'out'):7.3f} "
              f"{ratio(cpu, 'engine'):13.3f} {ratio(cpu, 'invert'):13.3f} "
              f"{ratio(cpu, 'out'):10.3f}")
        engine.close()


def ctrl_c_latency(tries):
    """Seconds from SIGINT to KeyboardInterrupt in a call on a stack of
    2 x 16 frames, each one window, so only the poll between frames sees it."""
    stack = np.ones((4_000_000, 2, 16), np.uint16)
    korvind.invert(stack[:1000])
    late = []
    for t in range(tries):
        delay = 0.3 + 0.1 * t
        timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        start = time.perf_counter()
        try:
            korvind.invert(stack)
        except KeyboardInterrupt:
            late.append(time.perf_counter() - start - delay)
        timer.join()
    print(f"\nCtrl-C on a call on 4,000,000 frames of 2 x 16: KeyboardInterrupt "
          f"{statistics.median(late) * 1e3:.1f} ms after the signal (median of {tries}, "
          f"largest {max(late) * 1e3:.1f} ms; target 50 ms)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "app", "korvind"))
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=2048)
    parser.add_argument("--call-rounds", type=int, default=9,
                        help="rounds of the call per frame against the stack")
    parser.add_argument("--part", choices=("all", "routes", "calls", "ctrl-c"), default="all",
                        help="what to time: the routes, a call per frame, Ctrl-C, or all")
    parser.add_argument("--quick", action="store_true", help="a smoke run: small and short")
    args = parser.parse_args()
    if args.part in ("all", "calls"):
        calls_against_the_stack(2 if args.quick else args.call_rounds, args.quick)
    if args.part in ("all", "ctrl-c"):
        ctrl_c_latency(2 if args.quick else 7)
    if args.part in ("all", "routes"):
        routes(args)



if __name__ == "__main__":
    main()
