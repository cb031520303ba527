"""Runs korvind on 2-D numpy arrays, through a PGM image on its standard input."""
import re
import subprocess
import sys

import numpy as np

# "P5", width, height and maxval, each after whitespace or comments, then one
# whitespace character before the samples.
PGM_HEADER = re.compile(rb"P5" + rb"(?:\s|#[^\n]*)+(\d+)" * 3 + rb"\s")


def invert(image, *options, maxval=65535, program="korvind"):
    """korvind's result for a 2-D array of integers 0..maxval, given korvind's
    options (say "-pixsize", 0.05), as an array of the same shape: uint8 for a
    maxval below 256, else uint16."""
    image = np.asarray(image)
    if image.ndim != 2 or not np.issubdtype(image.dtype, np.integer) \
            or np.any(image < 0) or np.any(image > maxval):
        raise ValueError(f"need a 2-D array of integers from 0 to {maxval}")
    sample = "u1" if maxval < 256 else ">u2"  # two bytes: most significant first
    header = b"P5\n%d %d\n%d\n" % (image.shape[1], image.shape[0], maxval)
    run = subprocess.run([program, *map(str, options)],
                         input=header + image.astype(sample).tobytes(), capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.decode().strip())
    sys.stderr.write(run.stderr.decode())  # the note on saturated samples, if any
    return read_pgm(run.stdout)


def read_pgm(data):
    """The raw (P5) PGM image at the start of data, as a 2-D array."""
    header = PGM_HEADER.match(data)
    if header is None:
        raise ValueError("not a raw PGM image")
    width, height, maxval = (int(field) for field in header.groups())
    sample = "u1" if maxval < 256 else ">u2"
    samples = np.frombuffer(data, sample, width * height, header.end())
    return samples.reshape(height, width).astype(np.uint8 if maxval < 256 else np.uint16)
