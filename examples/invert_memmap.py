"""Inverts a stack of frames larger than memory: from an .npy file of frames
(frames, rows, cols) into an .npy file of float32 values of the same shape,
a chunk of frames at a time, each chunk read from a numpy.memmap of the
input and written by korvind into a numpy.memmap of the output (out=), so
that the process holds one chunk and korvind's tables, however long the
stack. The result is, bit for bit, what one korvind.invert of the whole
stack gives (with axis="auto", the axis found on the first frame serves
every frame).

    python examples/invert_memmap.py frames.npy radial.npy [--chunk-mib 8]
        [--axis auto|N|N.5] [--pixsize 0.05] [--factor 1] [--threads N]

It prints the frames, the time, the rate and the process's peak memory.
"""
import argparse
import resource
import sys
import time

import numpy as np

import korvind


def npy_layout(path):
    """The shape, dtype and data offset of the array in an .npy file, read
    from its header alone."""
    with open(path, "rb") as f:
        major, _ = np.lib.format.read_magic(f)
        read = (np.lib.format.read_array_header_1_0 if major == 1
                else np.lib.format.read_array_header_2_0)
        shape, fortran, dtype = read(f)
        if fortran and len(shape) > 1:
            raise ValueError(f"{path}: Fortran order; save it in C order")
        return shape, dtype, f.tell()


def create_npy(path, shape, dtype):
    """An .npy file of that shape and dtype with its header written and its
    size set, nothing mapped (the data reads as zeros until written); the
    data offset."""
    header = {"descr": np.lib.format.dtype_to_descr(np.dtype(dtype)), "fortran_order": False,
              "shape": tuple(shape)}
    with open(path, "wb") as f:
        np.lib.format.write_array_header_2_0(f, header)
        offset = f.tell()
        f.truncate(offset + int(np.prod(shape)) * np.dtype(dtype).itemsize)
    return offset


def invert_npy(source, target, chunk_bytes=8 << 20, axis=None, **options):
    """Inverts every frame of the .npy file source into the .npy file target
    (float32), chunk_bytes of input frames at a time, with korvind.invert's
    other keyword arguments; the axis of every frame."""
    shape, dtype, offset = npy_layout(source)
    if len(shape) != 3:
        raise ValueError(f"{source}: {len(shape)}-D; frames are (frames, rows, cols)")
    frames, rows, cols = shape
    in_frame = rows * cols * dtype.itemsize
    out_frame = rows * cols * 4
    out_offset = create_npy(target, shape, np.float32)
    per_chunk = max(1, chunk_bytes // max(in_frame, 1))
    axes = np.empty(frames)
    with korvind.Engine() as engine:
        for first in range(0, frames, per_chunk):
            n = min(per_chunk, frames - first)
            taken = np.memmap(source, dtype, "r", offset + first * in_frame, (n, rows, cols))
            given = np.memmap(target, np.float32, "r+", out_offset + first * out_frame,
                              (n, rows, cols))
            _, axes[first:first + n] = engine.invert(taken, out=given, axis=axis,
                                                     return_axis=True, **options)
            # The first chunk's axis (found, with "auto") serves the rest.
            axis = float(axes[first])
            given.flush()
            # Unmapped before the next chunk is mapped: memory stays one chunk's.
            del taken, given, _
    return axes


def peak_mib():
    """The process's peak resident memory: Linux's VmHWM, which starts afresh
    with the program (getrusage's figure keeps that of the process it was
    forked from)."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--chunk-mib", type=float, default=8)
    parser.add_argument("--axis", default=None)
    parser.add_argument("--pixsize", type=float, default=0.1)
    parser.add_argument("--factor", type=float, default=1.0)
    parser.add_argument("--threads", type=int, default=None)
    given = parser.parse_args()
    axis = given.axis if given.axis in (None, "auto") else float(given.axis)
    start = time.perf_counter()
    axes = invert_npy(given.source, given.target, int(given.chunk_mib * (1 << 20)), axis=axis,
                      pixsize=given.pixsize, factor=given.factor, threads=given.threads)
    seconds = time.perf_counter() - start
    print(f"{len(axes)} frames about axis {axes[0] if len(axes) else '-'} in {seconds:.2f} s, "
          f"{len(axes) / seconds:.1f} frames per second, peak memory {peak_mib():.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
