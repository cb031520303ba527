"""A thousand calls leave the process's memory where a few calls left it."""
import os
import warnings

import numpy as np
import pytest

import korvind
from conftest import rings


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs Linux's /proc")
def test_memory_flat_over_a_thousand_calls():
    image = rings(40, 96, 48, 65535, 1).astype(np.uint16)
    stack = np.stack([image, image])

    def calls(n):
        for i in range(n):
            korvind.invert(image if i % 2 else stack, output="float" if i % 3 else "samples",
                           factor=50.0, axis="auto" if i % 5 == 0 else None)
            try:
                korvind.invert(image, axis=1000)
            except ValueError:
                pass

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", korvind.KorvindWarning)
        calls(100)
        before = resident_bytes()
        calls(1000)
        after = resident_bytes()
    assert after - before < 2 << 20, f"grew by {(after - before) / 2**20:.1f} MiB"


def test_a_c_contiguous_image_is_read_in_place():
    # numpy reports its buffers to tracemalloc: the peak of a call is the
    # result alone for a C-contiguous image, and one copy more for another.
    import tracemalloc
    image = np.zeros((512, 4096), np.float32)
    image[:, 1000:3000] = 1.0
    result_bytes = image.nbytes

    def peak_of(array):
        tracemalloc.start()
        try:
            korvind.invert(array, axis=2048, threads=1)
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    assert peak_of(image) < 1.25 * result_bytes
    transposed = np.asfortranarray(image)
    assert 1.75 * result_bytes < peak_of(transposed) < 2.25 * result_bytes
