"""korvind.invert and korvind.project: the Abel inversion of numpy arrays, and
the forward projection that undoes it."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal, Optional, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _korvind
from ._run import Info, Told, check_side_outs, finish, thread_engine
from ._settings import PROJECTION

if TYPE_CHECKING:
    from typing_extensions import Unpack

    from ._settings import Options, ProjectOptions

Values = NDArray[np.float32]
Samples = NDArray[Union[np.uint8, np.uint16]]
Axes = NDArray[np.float64]

_NO_RETURNS = (False, False, False, False)
_NO_SIDE_OUTS = (None, None)


@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ...,
           return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
           return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
           out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Values: ...
@overload
def invert(image: ArrayLike, *, output: Literal["samples"],
           return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
           return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
           out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Samples: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ...,
           return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
           return_axis: Literal[True], return_info: Literal[False] = ...,
           out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Tuple[Values, Axes]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["samples"],
           return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
           return_axis: Literal[True], return_info: Literal[False] = ...,
           out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Tuple[Samples, Axes]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ..., return_sigma: Literal[True],
           return_residual: Literal[False] = ..., return_axis: Literal[False] = ...,
           return_info: Literal[False] = ..., out: Optional[np.ndarray] = ...,
           sigma_out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Tuple[Values, Values]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ...,
           return_sigma: Literal[False] = ..., return_residual: Literal[True],
           return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
           out: Optional[np.ndarray] = ..., residual_out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Tuple[Values, Values]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float"] = ..., return_sigma: Literal[True],
           return_residual: Literal[True], return_axis: Literal[False] = ...,
           return_info: Literal[False] = ..., out: Optional[np.ndarray] = ...,
           sigma_out: Optional[np.ndarray] = ..., residual_out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Tuple[Values, Values, Values]: ...
@overload
def invert(image: ArrayLike, *, output: Literal["float", "samples"] = ...,
           return_sigma: bool = ..., return_residual: bool = ..., return_axis: bool = ...,
           return_info: bool = ..., out: Optional[np.ndarray] = ...,
           sigma_out: Optional[np.ndarray] = ..., residual_out: Optional[np.ndarray] = ...,
           **options: Unpack[Options]) -> Any: ...


def invert(image: ArrayLike, *, output: str = "float", return_sigma: bool = False,
           return_residual: bool = False, return_axis: bool = False, return_info: bool = False,
           out: Optional[np.ndarray] = None, sigma_out: Optional[np.ndarray] = None,
           residual_out: Optional[np.ndarray] = None, **options: Any) -> Any:
    """Abel-invert every row of an image, or of every frame of a stack, about
    a vertical axis.

    Each row is taken as the projection of an object that is rotationally
    symmetric about a vertical axis: the full line integral of its radial
    distribution *f* along the line of sight, one value per pixel. Each half
    of the row (left and right of the axis) is inverted on its own by onion
    peeling, from its outer edge inwards, one ring of one pixel width at a
    time, and by default smoothed with the kernel 1/4, 1/2, 1/4. The result
    is exactly, bit for bit, what the command line ``korvind`` writes for the
    same image and settings.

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
        engine rounds samples; every value must be finite there). An array
        whose rows each hold their values side by side (a C-contiguous
        array, a crop of one, a numpy.memmap) is read where it lies; any
        other (a transposed view, a slice with column steps, a big-endian
        array) is copied once first.
    axis : None, int, float or "auto"
        Where the symmetry axis lies, in edge coordinates: column ``c`` spans
        ``c`` to ``c + 1``. A whole number ``N`` is the boundary before
        column ``N``: columns ``0 .. N-1`` form the left half and
        ``N .. cols-1`` the right half. ``N + 0.5`` (say ``341.5``) is the
        centre of column ``N``, which then belongs to both halves (each half
        is peeled from its edge in to it, and its value is the mean of the
        two). Any other fraction is refused. ``None`` (the default, or 0, as
        on the command line) puts it on the boundary at half the width,
        rounded down; ``cols`` makes the whole row one half. ``"auto"`` finds
        it from the image, boundary or column centre (see
        :func:`find_axis`); for a stack, from the first frame, and it then
        serves every frame. PyAbel's ``origin`` column ``c`` is
        ``axis=c + 0.5``.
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
    linear : None, True or False
        The peel. ``True`` keeps ring values that come out negative inside
        the peel: every value is then linear in the image, so averages and
        fits of the values are unbiased (noisier near the axis). ``False``
        sets them to 0 before the next column is solved: a cleaner picture,
        biased upwards on sparse, noisy images. ``None`` (the default)
        chooses by output: linear for ``"float"``, zero for ``"samples"``,
        as the command line does.
    smooth : bool
        ``True`` (the default) smooths the ring values with 1/4, 1/2, 1/4,
        which divides the noise by about 2.7; ``False`` leaves them as the
        peel gives them, the exact solution of the ring model (with the
        linear peel, :func:`project` of the result gives the image back).
    background : None, float or "edge"
        Taken from every sample before the peel: nothing (``None``, the
        default), a value in input units, or ``"edge"``: the median of the
        outer 5 % of the columns on both sides over the leading rows (the
        rows :func:`find_axis` reads), estimated for each frame.
    noise : None, "poisson" or float
        The noise of the pixels, taken as independent, from which
        ``return_sigma`` propagates the uncertainty: ``"poisson"`` for
        counts (the variance of a sample is ``gain`` times the sample before
        any background is taken off, 0 for a negative one), or a number,
        the standard deviation of every sample in input units.
    gain : float
        With ``noise="poisson"``: the samples per detected count, above 0;
        1.0 by default.
    return_sigma : bool
        Also return the standard deviation of every value (float32, in the
        values' units), propagated exactly from the pixels' noise through
        the peel and the smoothing. Needs ``noise``, the linear peel and
        ``output="float"``; otherwise refused with :class:`SettingsError`
        before anything is computed.
    return_residual : bool
        Also return the residual (float32, in input units): the image, less
        the background, minus the projection of the result under the same
        ring model; 0 to rounding with ``smooth=False`` and the linear peel,
        else what the smoothing blurs and the zero peel adds. 0 on a half
        that is not inverted.
    return_axis : bool
        Also return the axis of every frame, a float array (see Returns).
    return_info : bool
        Also return what the engine reported for every frame, an
        :class:`Info` (the axis, the peel that ran, the ring values the
        zero peel set to 0, the background taken, the samples saved as
        ``maxval``).
    out : numpy.ndarray or None
        Where to put the values instead of a new array, and return: any
        writeable array of the image's shape and the result's type (float32
        for ``output="float"``; for ``"samples"``, uint8 for a ``maxval``
        below 256, else uint16) whose rows each hold their values side by
        side: ``stack[i]`` of a stack made once, a crop of a larger array,
        or a ``numpy.memmap`` for data larger than memory. It may not share
        memory with the image.
    sigma_out, residual_out : numpy.ndarray or None
        Where to put the uncertainty and the residual (float32, else as
        ``out``), with ``return_sigma=True`` and ``return_residual=True``.

    Returns
    -------
    numpy.ndarray, or a tuple
        The values: a new array (or ``out``) of the image's shape, float32
        for ``output="float"``, uint8 or uint16 for ``output="samples"``.
        With any ``return_*`` flag, a tuple in this order, holding only
        what was asked for: ``(values, sigma, residual, axes, info)``.
        ``axes`` is a float64 array of the axis each frame was inverted
        about, one per frame (a 2-D image is one frame), in edge
        coordinates, each a number to pass back as ``axis=``.

    Raises
    ------
    KorvindError
        A subclass for each kind of fault, each also the built-in exception
        a caller would catch: :class:`SettingsError` (``ValueError``) for a
        bad setting, an axis outside the image or off the half-column grid,
        an output that cannot be written, or an uncertainty the settings
        cannot give; :class:`AxisNotFoundError` (``ValueError``) when
        ``axis="auto"`` finds no usable mirror; :class:`InputError`
        (``ValueError``) for a sample above ``maxval`` or a value that is
        not finite (its ``index`` says where); :class:`ImageError`
        (``ValueError``; as :class:`ImageTypeError` also ``TypeError``) for
        an image of the wrong shape or type; :class:`OutOfMemoryError`
        (``MemoryError``) when the tables and rows would not fit in the
        machine's memory. Each message is the engine's fact and, where there
        is one, the argument to pass instead.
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
    array([3., 3., 3.])
    >>> centred = korvind.invert(np.full((1, 5), 100, np.uint16), axis=2.5, pixsize=1.0)
    >>> bool(centred[0, 1] == centred[0, 3])
    True
    >>> counts = np.full((1, 4), 100, np.uint16)
    >>> radial, sigma = korvind.invert(counts, pixsize=1.0, noise="poisson", return_sigma=True)
    >>> sigma
    array([[3.7796447, 7.4269753, 7.4269753, 3.7796447]], dtype=float32)
    >>> radial = np.empty((3, 2, 6), np.float32)
    >>> for i, frame in enumerate(np.full((3, 2, 6), 7, np.uint8)):
    ...     _ = korvind.invert(frame, out=radial[i])
    >>> bool((radial == values).all())
    True
    """
    handle = thread_engine()
    if sigma_out is not None or residual_out is not None:
        check_side_outs((out, sigma_out, residual_out), (return_sigma, return_residual))
    result = _korvind.invert(handle, image, output, options, out, sigma_out, residual_out,
                             return_sigma, return_residual, return_axis, return_info)
    if result is None or type(result) is Told:
        result = finish(result, handle, image, output, options, (out, sigma_out, residual_out),
                        (return_sigma, return_residual, return_axis, return_info), 1)
    return result


def project(values: ArrayLike, *, out: Optional[np.ndarray] = None,
            **options: Unpack[ProjectOptions]) -> Values:
    """The forward projection of the values :func:`invert` gives: the image
    whose inversion they are, under the same ring model and geometry.

    Each half's values (``factor * f`` in input units per mm at each ring
    centre, as ``output="float"`` gives them) are turned back into ring
    values and projected along the line of sight; a column on an axis
    through its centre takes the mean of its halves' projections. A half not
    projected (``side``) carries its values. With ``smooth=False`` and the
    linear peel, ``project(invert(x, smooth=False, linear=True))`` is ``x``
    to rounding, with the same ``axis``, ``pixsize`` and ``factor``.

    Parameters
    ----------
    values : numpy.ndarray
        A 2-D array ``(rows, cols)`` or a 3-D stack, of the types
        :func:`invert` reads (float32 as it gives them).
    axis, pixsize, factor, side, threads
        As for :func:`invert`.
    out : numpy.ndarray or None
        Where to put the projection (float32), as ``out`` of :func:`invert`.

    Returns
    -------
    numpy.ndarray
        float32, the shape of ``values``, in input units.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> image = np.array([[10.0, 40.0, 60.0, 60.0, 40.0, 10.0]], np.float32)
    >>> radial = korvind.invert(image, smooth=False, pixsize=1.0)
    >>> korvind.project(radial, pixsize=1.0)
    array([[10., 40., 60., 60., 40., 10.]], dtype=float32)
    """
    return _project(thread_engine(), values, out, options, 2)


def _project(handle: Any, values: Any, out: Any, options: Any, depth: int) -> Any:
    result = _korvind.invert(handle, values, PROJECTION, options, out, None, None,
                             *_NO_RETURNS)
    if result is None or type(result) is Told:
        result = finish(result, handle, values, PROJECTION, options, (out, None, None),
                        _NO_RETURNS, depth)
    return result


__all__ = ["invert", "project", "Info", "Values", "Samples", "Axes"]
