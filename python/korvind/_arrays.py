"""The arrays handed to the engine: images made readable once, and outputs
checked, with what is wrong with one that the engine cannot write."""
from typing import Any, Optional, Sequence, Tuple

import numpy as np

from ._errors import ImageError, ImageTypeError
from ._settings import ACCEPTED, SAMPLE_TYPES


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


def out_problem(array: Any, shape: Tuple[int, ...], dtype: np.dtype,
                others: Sequence[Tuple[str, np.ndarray]]) -> Optional[str]:
    """What keeps the engine from writing a result of shape and dtype into
    array where it lies (completing "out must ..."), or None: it takes any
    array of that shape and type, in the machine's byte order, writeable and
    aligned, whose rows each hold their values side by side, one row at
    least a row after the one before; the frames may lie anywhere. others
    are the arrays, by name, it must not overlap."""
    if not isinstance(array, np.ndarray):
        return f"be a numpy array (a numpy.memmap will do), not {type(array).__name__}"
    if array.dtype.newbyteorder("=") != dtype:
        return f"hold {dtype}, the result's type, not {array.dtype}"
    if not array.dtype.isnative:
        return f"be in the machine's byte order, not {array.dtype.str}"
    if array.shape != shape:
        return f"have the image's shape {shape}, not {array.shape}"
    if not array.flags.writeable:
        return "be writeable: it is read-only"
    if not array.flags.aligned:
        return "be aligned to its type's size"
    rows, cols = shape[-2:]
    if array.size == 0:
        pass  # its strides mean nothing
    elif cols > 1 and array.strides[-1] != dtype.itemsize:
        return (f"hold each row's values side by side (a last stride of {dtype.itemsize} "
                f"bytes), not {array.strides[-1]} bytes apart")
    elif rows > 1 and array.strides[-2] < cols * dtype.itemsize:
        return (f"have each row at least a row after the one before (a row stride of "
                f"{cols * dtype.itemsize} bytes or more), not {array.strides[-2]} bytes")
    for name, other in others:
        if np.may_share_memory(array, other):
            return f"not share memory with {name}"
    return None
