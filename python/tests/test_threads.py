"""korvind.invert works without the GIL, stops on Ctrl-C (between windows of
a frame and between frames), and may be called from several Python threads
at once, each on its own engine."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import korvind
from conftest import rings


def long_stack(frames):
    # Wide rows make a frame long (the work grows as the width squared) while
    # the arrays stay small: 128 rows of 8192 columns, about 0.1 s a frame.
    frame = rings(128, 8192, 4096, 255, 1).astype(np.uint8)
    return np.repeat(frame[np.newaxis], frames, axis=0)


def test_other_threads_run_during_a_call():
    stack = long_stack(4)
    counted = 0
    done = threading.Event()

    def count():
        nonlocal counted
        while not done.is_set():
            counted += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = counted
        start = time.perf_counter()
        korvind.invert(stack, threads=2)
        seconds = time.perf_counter() - start
        during = counted - before
    finally:
        done.set()
        counter.join()
    # Holding the GIL, the call would leave the counter where it was.
    assert during > 1000 * seconds, (during, seconds)


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
def test_ctrl_c_stops_a_call():
    stack = long_stack(40)
    start = time.perf_counter()
    korvind.invert(stack[:2], output="samples")
    per_frame = (time.perf_counter() - start) / 2
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        korvind.invert(stack, output="samples")
        time.sleep(5)  # only reached if the call ignored the signal
    stopped = time.perf_counter() - start
    timer.join()
    # The whole stack would take 40 frames; it stops within a window or two.
    assert stopped < 0.2 + 2 * per_frame + 0.5, (stopped, per_frame)
    frame = stack[0, :8]
    np.testing.assert_array_equal(korvind.invert(frame), korvind.invert(frame.copy()))


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                    reason="signals reach the main thread only")
@pytest.mark.parametrize("on", ["module", "engine"])
def test_ctrl_c_stops_a_stack_of_small_frames(on):
    # Each frame is one window, so only the poll between frames sees it.
    invert = korvind.invert if on == "module" else korvind.Engine().invert
    probe = np.ones((20000, 2, 16), np.uint8)
    start = time.perf_counter()
    invert(probe, output="samples")
    per_frame = (time.perf_counter() - start) / len(probe)
    # About three seconds of frames, at most 4 million (128 MiB in and out).
    stack = np.ones((min(4_000_000, int(3.0 / per_frame)), 2, 16), np.uint8)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    start = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        invert(stack, output="samples")
        time.sleep(5)  # only reached if the call ignored the signal
    stopped = time.perf_counter() - start
    timer.join()
    # The poll comes every 20 ms; bench/python_bench.py measures how soon.
    assert stopped < 0.2 + 0.5, (stopped, per_frame * len(stack))


def test_concurrent_calls_give_the_single_results():
    images = [rings(150 + 10 * i, 60 + 7 * i, 30 + 3 * i, 65535, i).astype(np.uint16)
              for i in range(6)]
    expected = [(korvind.invert(image), korvind.invert(image, factor=0.1, output="samples"))
                for image in images]
    got = [None] * len(images)
    errors = []

    def work(i):
        try:
            for _ in range(5):
                got[i] = (korvind.invert(images[i], threads=3),
                          korvind.invert(images[i], threads=3, factor=0.1, output="samples"))
        except Exception as fault:  # noqa: BLE001 - reported by the main thread
            errors.append(fault)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(len(images))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    for (values, samples), (want_values, want_samples) in zip(got, expected):
        np.testing.assert_array_equal(values, want_values)
        np.testing.assert_array_equal(samples, want_samples)
