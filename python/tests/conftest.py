"""What the Python tests share: the command-line program they compare with,
PGM images made in the test, and the program's results read back."""
import io
import os
import re
import shutil
import subprocess
import tempfile

import numpy as np
import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# "P5", width, height and maxval, each after whitespace, then one whitespace.
PGM_HEADER = re.compile(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s")


def find_program():
    """The command-line korvind to compare with: $KORVIND_PROGRAM, the
    README's build/app/korvind, or korvind on PATH."""
    named = os.environ.get("KORVIND_PROGRAM")
    if named:
        return named
    built = os.path.join(SOURCE, "build", "app", "korvind")
    return built if os.access(built, os.X_OK) else shutil.which("korvind")


@pytest.fixture(scope="session")
def program():
    found = find_program()
    if not found:
        pytest.skip("no command-line korvind to compare with: build it with the README's "
                    "first command (build/app/korvind), put it on PATH, or set KORVIND_PROGRAM")
    return found


@pytest.fixture(scope="session")
def npy_program(program):
    """The program, if it writes the float output (-format npy)."""
    tiny = pgm_bytes(np.zeros((1, 2), np.uint8), 255)
    run = subprocess.run([program, "-format", "npy"], input=tiny, capture_output=True)
    if run.returncode != 0:
        pytest.skip(f"{program} has no '-format npy' (the float output) to compare with")
    return program


def pgm_bytes(image, maxval):
    """A raw PGM image of a 2-D array of samples."""
    sample = "u1" if maxval < 256 else ">u2"
    header = b"P5\n%d %d\n%d\n" % (image.shape[1], image.shape[0], maxval)
    return header + np.ascontiguousarray(image).astype(sample).tobytes()


def read_pgms(data):
    """Every raw PGM image in data, one after another, as 2-D arrays."""
    images = []
    while data:
        header = PGM_HEADER.match(data)
        assert header, f"not a raw PGM image: {data[:20]!r}"
        cols, rows, maxval = (int(field) for field in header.groups())
        sample = np.dtype("u1" if maxval < 256 else ">u2")
        end = header.end() + rows * cols * sample.itemsize
        samples = np.frombuffer(data[header.end():end], sample).reshape(rows, cols)
        images.append(samples.astype(np.uint8 if maxval < 256 else np.uint16))
        data = data[end:]
    return images


def read_npys(data):
    """Every NPY array in data, one after another."""
    stream = io.BytesIO(data)
    arrays = []
    while stream.tell() < len(data):
        arrays.append(np.load(stream))
    return arrays


def npy_bytes(array):
    """An NPY array file of array, as numpy.save writes it."""
    stream = io.BytesIO()
    np.save(stream, array)
    return stream.getvalue()


def run_program(program, image, options=(), maxval=65535, output="samples", sides=(),
                status=0):
    """The command line's result for a 2-D image, or (with -all) for every
    frame of a 3-D one, as an array of its shape, and its standard error.
    Integer images go in as PGM images of that maxval, floats as an NPY
    array. With sides (of "sigma", "residual"), the result is a dict of the
    output ("values") and those side files, read back. With another status
    expected, the standard error alone."""
    frames = image if image.ndim == 3 else image[np.newaxis]
    if image.dtype.kind == "f":
        data = npy_bytes(image)
    else:
        data = b"".join(pgm_bytes(frame, maxval) for frame in frames)
    args = [program, *map(str, options)]
    if image.ndim == 3:
        args.append("-all")
    if output == "float":
        args += ["-format", "npy"]
    with tempfile.TemporaryDirectory() as folder:
        paths = {side: os.path.join(folder, side + ".npy") for side in sides}
        for side, path in paths.items():
            args[1:1] = [f"-{side}", path]
        run = subprocess.run(args, input=data, capture_output=True)
        if status != 0:
            assert run.returncode == status, run.stderr.decode()
            return run.stderr.decode()
        assert run.returncode == 0, run.stderr.decode()
        results = {"values": read_npys(run.stdout) if output == "float"
                   else read_pgms(run.stdout)}
        for side, path in paths.items():
            with open(path, "rb") as f:
                results[side] = read_npys(f.read())
    for name, arrays in results.items():
        assert len(arrays) == len(frames), name
        stacked = np.stack(arrays)
        results[name] = stacked if image.ndim == 3 else stacked[0]
    return (results if sides else results["values"]), run.stderr.decode()


def rings(rows, cols, axis, maxval, seed, noise=0.02):
    """An image symmetric about axis (edge coordinates: a whole number is the
    boundary before that column, N + 0.5 the centre of column N): two Gaussian
    rings fading down the rows, with seeded noise, as samples 0..maxval."""
    rng = np.random.default_rng(seed)
    radius = np.abs(np.arange(cols) + 0.5 - axis)
    profile = (0.6 * np.exp(-((radius - 0.2 * cols) / (0.08 * cols)) ** 2)
               + np.exp(-((radius - 0.35 * cols) / (0.03 * cols)) ** 2))
    envelope = np.exp(-((np.arange(rows) - rows / 2) / (0.4 * rows + 1)) ** 2)
    image = np.outer(envelope, profile) * 0.8 + rng.normal(0, noise, (rows, cols))
    return np.clip(np.rint(image * maxval), 0, maxval)


@pytest.fixture
def rng():
    return np.random.default_rng(20261215)
