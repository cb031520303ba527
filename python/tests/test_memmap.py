"""A stack larger than the memory the process may have goes from a memmap to a
memmap through out=, chunk by chunk (examples/invert_memmap.py), in a child
process whose address space is capped below the data: its memory stays one
chunk's, and the values are those of one call per frame."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import korvind
from conftest import SOURCE, rings

EXAMPLE = os.path.join(SOURCE, "examples", "invert_memmap.py")

# The child caps its own address space, then runs the example as a script.
CAPPED = """
import resource, runpy, sys
limit = int(sys.argv[1]) << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

LIMIT_MIB = 256


def make_stack(path, frames, rows, cols):
    """16-bit frames about the middle boundary, eight distinct ones over and
    over, written through a memmap."""
    distinct = np.stack([rings(rows, cols, cols // 2, 4000, seed) for seed in range(8)])
    stack = np.lib.format.open_memmap(path, mode="w+", dtype="<u2", shape=(frames, rows, cols))
    for first in range(0, frames, 8):
        stack[first:first + 8] = distinct[:min(8, frames - first)]
    stack.flush()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="RLIMIT_AS as Linux keeps it")
def test_a_stack_larger_than_memory(tmp_path):
    source, target = tmp_path / "stack.npy", tmp_path / "radial.npy"
    frames, rows, cols = 4600, 256, 256  # 600 MB in, 1.2 GB of floats out
    make_stack(source, frames, rows, cols)
    # numpy's OpenBLAS reserves address space for each of its threads at
    # import, and every korvind thread has its stack and malloc arena: the
    # child keeps both few, so that the cap measures the data.
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    try:
        run = subprocess.run([sys.executable, "-c", CAPPED, str(LIMIT_MIB), EXAMPLE,
                              str(source), str(target), "--axis", "auto", "--threads", "2",
                              "--chunk-mib", "24"],
                             capture_output=True, text=True, env=env, timeout=600)
        assert run.returncode == 0, run.stderr
        assert os.path.getsize(source) + os.path.getsize(target) > 6 * (LIMIT_MIB << 20)
        told = re.search(r"^4600 frames about axis 128\.0 in .* peak memory (\S+) MiB$",
                         run.stdout.strip())
        assert told, run.stdout
        # One chunk's frames in and out (24 MiB and 48 MiB), the interpreter,
        # numpy and korvind's tables: not the 1.8 GB that went through.
        assert float(told.group(1)) < 3 * 24 + 64, run.stdout
        stack = np.load(source, mmap_mode="r")
        radial = np.load(target, mmap_mode="r")
        assert radial.shape == stack.shape and radial.dtype == np.float32
        for frame in (0, 1, 7, 8, 2345, frames - 1):
            expected = korvind.invert(stack[frame], axis="auto")
            np.testing.assert_array_equal(radial[frame].view(np.uint32),
                                          expected.view(np.uint32))
        del stack, radial
    finally:
        for path in (source, target):
            if path.exists():
                path.unlink()


def test_without_chunks_the_cap_is_met(tmp_path):
    # The same cap on one mapping of the whole stack fails: it is the chunks
    # that keep the child within it.
    source, target = tmp_path / "stack.npy", tmp_path / "radial.npy"
    make_stack(source, 1200, 256, 256)  # 157 MB in, 315 MB out
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    try:
        run = subprocess.run([sys.executable, "-c", CAPPED, str(LIMIT_MIB), EXAMPLE,
                              str(source), str(target), "--threads", "2", "--chunk-mib", "1000"],
                             capture_output=True, text=True, env=env, timeout=600)
        assert run.returncode != 0 and "Cannot allocate memory" in run.stderr
    finally:
        for path in (source, target):
            if path.exists():
                path.unlink()
