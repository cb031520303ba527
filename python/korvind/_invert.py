"""korvind.invert: the Abel inversion of numpy arrays."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, Optional, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _korvind
from ._run import Told, finish, thread_engine

if TYPE_CHECKING:
    from typing_extensions import Unpack

    from ._settings import Options

Values = NDArray[np.float32]
Samples = NDArray[Union[np.uint8, np.uint16]]
Axes = NDArray[np.intc]


@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ...,
           return_axis: Literal[False] = ..., out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Values: ...
@overload
def invert(image: ArrayLike, *, output: Literal["samples"],
           return_axis: Literal[False] = ..., out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Samples: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ..., return_axis: Literal[True],
           out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Tuple[Values, Axes]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["samples"], return_axis: Literal[True],
           out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Tuple[Samples, Axes]: ...


def invert(image: ArrayLike, *, output: str = "float", return_axis: bool = False,
           out: Optional[np.ndarray] = None, **options: Any) -> Any:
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

    The work runs on this thread's own engine, whose threads, tables and
    buffers serve every call this thread makes; :class:`Engine` gives one of
    your own, with the same arguments.

    Parameters
    ----------
    image : numpy.ndarray
        A 2-D array ``(rows, cols)``, one image, or a 3-D array
        ``(frames, rows, cols)``, a stack of images that is inverted as a
        stream. Values of type uint8 or uint16 (samples, as a PGM image holds
        them), float32 or float64 (each rounded to single precision, as the
        engine rounds samples). A C-contiguous array is read where it lies;
        any other (a slice with steps, a transposed view, a big-endian array)
        is copied once first.
    axis : None, int or "auto"
        Where the symmetry axis lies: on the boundary *before* column
        ``axis``, so that columns ``0 .. axis-1`` form the left half and
        ``axis .. cols-1`` the right half. ``None`` (the default, or 0, as on
        the command line) puts it at half the width, rounded down; ``cols``
        makes the whole row one half, inverted from its left edge. ``"auto"``
        finds it from the image (see :func:`find_axis`); for a stack, from
        the first frame, and it then serves every frame. ``return_axis=True``
        tells the axis taken.

        Unlike PyAbel's ``origin``, which is the *centre* of a pixel (radius 0
        at the middle of column ``origin``), korvind's axis is a column
        *boundary*: the columns ``axis - 1`` and ``axis`` lie half a pixel on
        either side of it, at radius 0.5. An image symmetric about the centre
        of column ``c`` (PyAbel's ``origin=c``) is half a column off both
        boundaries ``c`` and ``c + 1``.
    pixsize : float
        The width of a pixel in mm, 0.1 by default (rounded to single
        precision, as the command line reads it). The float output is in
        input units per mm.
    factor : float
        Multiplies the result, 1.0 by default (rounded to single precision).
    side : "both", "left" or "right"
        Which halves to invert, both by default. The other half is neither
        inverted nor scaled: it carries its input values (as float32, or as
        the samples).
    threads : int or None
        Worker threads; ``None`` (the default) uses every core the process
        may use. Results do not depend on it.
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
        type uint8 for a ``maxval`` below 256, else uint16. ``None`` (the
        default) takes 255 for uint8 images and 65535 for others. Input
        samples may not exceed it.
    linear : bool
        Keep ring values that come out negative inside the peel (an unbiased
        estimate, noisier near the axis) instead of setting them to 0 before
        the next column is solved (the default: lower variance, biased
        upwards on sparse, noisy images). The command line's ``-linear``.
    return_axis : bool
        Return the axis of every frame too (see Returns).
    out : numpy.ndarray or None
        Where to put the result instead of a new array: a C-contiguous,
        writeable array of the image's shape and of the result's type (say
        ``stack[i]`` of a stack made once), which is returned. A call per
        frame into one stack so costs what one call on the stack costs.

    Returns
    -------
    numpy.ndarray, or (numpy.ndarray, numpy.ndarray)
        A new array of the image's shape: float32 for ``output="float"``,
        uint8 or uint16 for ``output="samples"``. With ``return_axis=True``,
        also an int array of the axis each frame was inverted about, one per
        frame (a 2-D image is one frame), each a number to pass back as
        ``axis=``.

    Raises
    ------
    KorvindError
        A subclass for each kind of fault, each also the built-in exception
        a caller would catch: :class:`SettingsError` (``ValueError``) for a
        bad setting or an axis outside the image,
        :class:`AxisNotFoundError` (``ValueError``) when ``axis="auto"``
        finds no usable mirror, :class:`InputError` (``ValueError``) for a
        sample above ``maxval``, :class:`ImageError` (``ValueError``; as
        :class:`ImageTypeError` also ``TypeError``) for an image of the
        wrong shape or type, :class:`OutOfMemoryError` (``MemoryError``)
        when the tables and rows would not fit in the machine's memory. Each
        message is the engine's fact and, where there is one, the argument to
        pass instead.
    TypeError
        A keyword argument that :func:`invert` does not take.
    KeyboardInterrupt
        Ctrl-C, within about 20 ms plus one window of rows or one frame.

    Notes
    -----
    The work runs without the GIL, so other Python threads go on meanwhile,
    and several threads may call :func:`invert` at once, each on its own
    engine.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> korvind.invert(np.full((1, 4), 100, np.uint16), output="samples")
    array([[1924,  561,  561, 1924]], dtype=uint16)
    >>> korvind.invert(np.full((1, 4), 100, np.uint16), pixsize=1.0)
    array([[37.796448, 11.016048, 11.016048, 37.796448]], dtype=float32)
    >>> values, axes = korvind.invert(np.full((3, 2, 6), 7, np.uint8), return_axis=True)
    >>> axes
    array([3, 3, 3], dtype=int32)
    >>> radial = np.empty((3, 2, 6), np.float32)
    >>> for i, frame in enumerate(np.full((3, 2, 6), 7, np.uint8)):
    ...     _ = korvind.invert(frame, out=radial[i])
    >>> bool((radial == values).all())
    True
    """
    handle = thread_engine()
    result = _korvind.invert(handle, image, output, return_axis, options, out)
    if result is None or type(result) is Told:
        result = finish(result, handle, image, output, return_axis, options, out, 1)
    return result
