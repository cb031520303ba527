"""korvind.invert: the Abel inversion of numpy arrays."""
import warnings
from typing import Literal, Optional, Union

import numpy as np

from . import _korvind
from ._arrays import default_maxval, frames_of


class KorvindWarning(UserWarning):
    """A note from the engine that does not stop the work: samples saved as
    ``maxval`` in the ``"samples"`` output, or an axis found from the image
    that is doubtful or lies on a column centre."""


SIDES = {"both": (True, True), "left": (True, False), "right": (False, True)}
OUTPUTS = ("float", "samples")
INT_MAX = 2**31 - 1  # the largest axis or thread count the engine takes


def invert(image: np.ndarray, *, axis: Union[None, int, Literal["auto"]] = None,
           pixsize: float = 0.1, factor: float = 1.0,
           side: Literal["both", "left", "right"] = "both", threads: Optional[int] = None,
           output: Literal["float", "samples"] = "float", maxval: Optional[int] = None,
           linear: bool = False) -> np.ndarray:
    """Abel-invert every row of an image, or of every frame of a stack, about
    a vertical axis.

    Each row is taken as the projection of an object that is rotationally
    symmetric about a vertical axis: the full line integral of its radial
    distribution *f* along the line of sight, one value per pixel. Each half
    of the row (left and right of the axis) is inverted on its own by onion
    peeling, from its outer edge inwards, one ring of one pixel width at a
    time, and smoothed with the kernel 1/4, 1/2, 1/4. The result is exactly,
    bit for bit, what the command line ``korvind`` writes for the same image
    and settings.

    Parameters
    ----------
    image : numpy.ndarray
        A 2-D array ``(rows, cols)``, one image, or a 3-D array
        ``(frames, rows, cols)``, a stack of images that is inverted as a
        stream (the threads, tables and buffers serve every frame). Values of
        type uint8 or uint16 (samples, as a PGM image holds them), float32
        or float64 (each rounded to single precision, as the engine rounds
        samples). A C-contiguous array is read where it lies; any other (a
        slice with steps, a transposed view, a big-endian array) is copied
        once first.
    axis : None, int or "auto"
        Where the symmetry axis lies: on the boundary *before* column
        ``axis``, so that columns ``0 .. axis-1`` form the left half and
        ``axis .. cols-1`` the right half. ``None`` (or 0, as on the command
        line) puts it at half the width, rounded down; ``cols`` makes the
        whole row one half, inverted from its left edge. ``"auto"`` finds it
        from the image (see :func:`find_axis`); for a stack, from the first
        frame, and it then serves every frame.

        Unlike PyAbel's ``origin``, which is the *centre* of a pixel (radius 0
        at the middle of column ``origin``), korvind's axis is a column
        *boundary*: the columns ``axis - 1`` and ``axis`` lie half a pixel on
        either side of it, at radius 0.5. An image symmetric about the centre
        of column ``c`` (PyAbel's ``origin=c``) is half a column off both
        boundaries ``c`` and ``c + 1``.
    pixsize : float
        The width of a pixel in mm (rounded to single precision, as the
        command line reads it). The float output is in input units per mm.
    factor : float
        Multiplies the result (rounded to single precision).
    side : "both", "left" or "right"
        Which halves to invert. The other half is neither inverted nor scaled:
        it carries its input values (as float32, or as the samples).
    threads : int or None
        Worker threads; ``None`` uses every core the process may use.
        Results do not depend on it.
    output : "float" or "samples"
        ``"float"`` (the default) returns float32 values ``v = factor * f``
        at each ring centre in input units per mm, neither truncated nor
        clipped (the command line's ``-format npy`` output): with
        ``pixsize=1.0`` and ``factor=1.0`` they are in input units per pixel,
        the scale of PyAbel's inverse transforms with ``dr=1``.
        ``"samples"`` returns exactly the samples of the command line's PGM
        output (``v`` times about 16/pi, truncated, negatives set to 0, and
        values above ``maxval`` saved as ``maxval`` with a
        :class:`KorvindWarning`).
    maxval : int or None
        The largest sample of the ``"samples"`` output, 1 to 65535: it is of
        type uint8 for a ``maxval`` below 256, else uint16. ``None`` takes 255
        for uint8 images and 65535 for others. Input samples may not exceed
        it.
    linear : bool
        Keep ring values that come out negative inside the peel (an unbiased
        estimate, noisier near the axis) instead of setting them to 0 before
        the next column is solved (lower variance, biased upwards on sparse,
        noisy images). The command line's ``-linear``.

    Returns
    -------
    numpy.ndarray
        A new array of the image's shape: float32 for ``output="float"``,
        uint8 or uint16 for ``output="samples"``.

    Raises
    ------
    ValueError
        A bad setting, an axis outside the image, an image whose axis cannot
        be found with ``axis="auto"``, or a sample above ``maxval``; the
        message is the command line's.
    TypeError
        An image that is not a 2-D or 3-D array of the types above.
    MemoryError
        The tables and rows would not fit in the machine's memory.
    KeyboardInterrupt
        Ctrl-C, within about one window of rows.

    Notes
    -----
    The work runs without the GIL, so other Python threads go on meanwhile,
    and several threads may call :func:`invert` at once.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> korvind.invert(np.full((1, 4), 100, np.uint16), output="samples")
    array([[1924,  561,  561, 1924]], dtype=uint16)
    >>> korvind.invert(np.full((1, 4), 100, np.uint16), pixsize=1.0)
    array([[37.796448, 11.016048, 11.016048, 37.796448]], dtype=float32)
    """
    if side not in SIDES:
        raise ValueError(f"side must be 'both', 'left' or 'right', not {side!r}")
    if output not in OUTPUTS:
        raise ValueError(f"output must be 'float' or 'samples', not {output!r}")
    axis_setting, axis_auto = _axis_setting(axis)
    if threads is None:
        threads = 0
    elif not _whole(threads) or threads < 1:
        raise ValueError(f"threads must be a whole number from 1 up, not {threads!r}")
    frames, was_2d = frames_of(image)
    if not -INT_MAX <= axis_setting <= INT_MAX:
        # The engine's words, for a number too large to hand it.
        raise ValueError(f"axis {axis_setting} is outside the image: it must lie between 0 and "
                         f"the width, {frames.shape[2]}")
    if maxval is None:
        maxval = default_maxval(frames)
    elif not _whole(maxval) or not 1 <= maxval <= 65535:
        raise ValueError(f"maxval must be a whole number from 1 to 65535, not {maxval!r}")
    if frames.dtype.kind == "u" and maxval < default_maxval(frames):
        _check_samples(frames, maxval, stacked=not was_2d)
    left, right = SIDES[side]
    out_type: type = np.float32
    if output == "samples":
        out_type = np.uint8 if maxval < 256 else np.uint16
    result = np.empty(frames.shape, out_type)
    notes, clipped, clipped_frames, largest = _korvind.invert_frames(
        frames, result, axis=axis_setting, axis_auto=axis_auto, pixsize=float(pixsize),
        factor=float(factor), left=left, right=right, threads=min(int(threads), INT_MAX),
        maxval=int(maxval), linear=bool(linear))
    if clipped:
        notes.append(_clipped_note(clipped, clipped_frames, len(frames), largest,
                                   stacked=not was_2d))
    for note in notes:
        warnings.warn(note, KorvindWarning, stacklevel=2)
    return result[0] if was_2d else result


def _axis_setting(axis):
    """(axis, axis_auto) as the engine takes them: axis 0 is half the width."""
    if isinstance(axis, str):
        if axis.lower() != "auto":
            raise ValueError(f"axis must be None, a whole number or 'auto', not {axis!r}")
        return 0, True
    if axis is None:
        return 0, False
    if not _whole(axis):
        raise ValueError(f"axis must be None, a whole number or 'auto', not {axis!r}")
    return int(axis), False


def _check_samples(frames, maxval, stacked):
    """Refuses, as the command line refuses such an image, samples above maxval."""
    above = frames > maxval
    if not above.any():
        return
    frame, row, col = (int(i) for i in np.unravel_index(np.argmax(above), frames.shape))
    image = f"image {frame + 1}, " if stacked else ""
    raise ValueError(f"{image}row {row + 1} of {frames.shape[1]}: sample "
                     f"{frames[frame, row, col]} in column {col + 1} is above maxval {maxval}")


def _clipped_note(clipped, clipped_frames, frames, largest, stacked):
    """The command line's note on samples saved as maxval, for one image or,
    as with -all, for the frames of a stack."""
    one = clipped == 1
    was = "was" if one else "were"
    if stacked:
        what = (f"{clipped} {'sample' if one else 'samples'} in {clipped_frames} of {frames} "
                f"{'image' if frames == 1 else 'images'} {was}")
    else:
        what = f"{clipped} {'sample was' if one else 'samples were'}"
    return (f"{what} above maxval and {was} saved as maxval (largest value {largest}); "
            f"use -factor to scale the output down")


def _whole(value):
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))

