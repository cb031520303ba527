"""The images handed to the engine: checked, and made C-contiguous once."""
import numpy as np

# The types the engine reads as they are: it rounds each value to single
# precision as it lays the row out, as the command line does with samples.
SAMPLE_TYPES = (np.uint8, np.uint16, np.float32, np.float64)
ACCEPTED = "uint8, uint16, float32 or float64"


def frames_of(image):
    """(frames, was_2d): image as a C-contiguous, native-endian 3-D array of a
    sample type the engine reads (frames, rows, cols), without a copy where it
    already is one, else copied once; a 2-D image becomes one frame (a view)."""
    array = np.asarray(image)
    if array.ndim not in (2, 3):
        raise ValueError(f"image must be a 2-D array (rows, cols) or a 3-D array "
                         f"(frames, rows, cols), not {array.ndim}-D")
    kind = array.dtype
    if kind.type not in SAMPLE_TYPES:
        raise TypeError(f"image must hold {ACCEPTED} values, not {kind}")
    target = kind.newbyteorder("=")
    # One copy at most: to C order and native byte order at once.
    array = np.asarray(array, dtype=target, order="C")
    if not array.flags.aligned:
        array = array.copy()
    was_2d = array.ndim == 2
    return (array[np.newaxis] if was_2d else array), was_2d


def default_maxval(frames):
    """The largest sample an image of this type may hold, as the PGM output
    would state it: 255 for uint8, else 65535."""
    return 255 if frames.dtype == np.uint8 else 65535
