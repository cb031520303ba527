"""The images handed to the engine: checked, and made C-contiguous once."""
from typing import Any

import numpy as np

from ._errors import ImageError
from ._settings import ACCEPTED, SAMPLE_TYPES
from ._errors import ImageTypeError


def ready(image: Any, dims: str = "2-D array (rows, cols) or a 3-D array (frames, rows, cols)",
          ndims: tuple = (2, 3)) -> np.ndarray:
    """image as a C-contiguous, aligned, native-endian array of a sample type
    the engine reads, without a copy where it already is one, else copied
    once."""
    array = np.asarray(image)
    if array.ndim not in ndims:
        raise ImageError(f"image must be a {dims}, not {array.ndim}-D")
    if array.dtype.type not in SAMPLE_TYPES:
        raise ImageTypeError(f"image must hold {ACCEPTED} values, not {array.dtype}")
    # One copy at most: to C order and native byte order at once.
    array = np.asarray(array, dtype=array.dtype.newbyteorder("="), order="C")
    if not array.flags.aligned:
        array = array.copy()
    return array
