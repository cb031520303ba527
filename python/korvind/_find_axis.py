"""korvind.find_axis and korvind.find_row: where an image is most nearly
mirror-symmetric, left to right and top to bottom."""
from typing import Any, NamedTuple

from numpy.typing import ArrayLike

from . import _korvind
from ._arrays import ready
from ._errors import AXIS_REMEDY, ROW_REMEDY, AxisNotFoundError


class AxisFinding(NamedTuple):
    """What :func:`find_axis` found."""

    axis: float
    """The axis about which the image is most nearly symmetric, in edge
    coordinates (column ``c`` spans ``c`` to ``c + 1``): a whole number
    ``N`` for the boundary before column ``N``, ``N + 0.5`` for the centre
    of column ``N``. The ``axis`` to give :func:`invert`; PyAbel's
    ``origin`` column is ``axis - 0.5`` when it is a column centre."""
    centre: float
    """The symmetry centre estimated to a fraction of a column, in the same
    coordinates; within a quarter column of ``axis``."""
    confidence: float
    """0 to 1: how much better the axis fits than its neighbours and every
    other candidate; below 0.5 the finding is doubtful."""
    doubtful: bool
    """The finding is shaky enough that the command line says so even
    without ``-verbose``; ``why`` says what makes it doubtful."""
    why: str
    """What makes the finding doubtful; empty when it is not."""


class RowFinding(NamedTuple):
    """What :func:`find_row` found."""

    row: float
    """The horizontal mirror line, in edge coordinates (row ``r`` spans
    ``r`` to ``r + 1``): a whole number ``R`` for the boundary above row
    ``R``, ``R + 0.5`` for the middle of row ``R``. The ``row`` to give
    :func:`distributions`."""
    centre: float
    """The mirror line estimated to a fraction of a row, in the same
    coordinates."""
    confidence: float
    """0 to 1, as for :class:`AxisFinding`."""
    doubtful: bool
    """The finding is shaky; ``why`` says why."""
    why: str
    """What makes the finding doubtful; empty when it is not."""


def _found(image: Any, rows: bool) -> Any:
    find = _korvind.find_row if rows else _korvind.find_axis
    found = find(image)
    if found is None:
        found = find(ready(image, "2-D array (rows, cols)", (2,)))
    assert found is not None  # a ready 2-D array is read where it lies
    if not found.found:
        # The engine's words for the same refusal in a call.
        what, remedy = ("the centre row", ROW_REMEDY) if rows else ("the axis", AXIS_REMEDY)
        raise AxisNotFoundError(f"cannot find {what}: {found.why}", remedy,
                                setting="row" if rows else "axis")
    return found


def find_axis(image: ArrayLike) -> AxisFinding:
    """Find the vertical mirror axis of an image from the image alone, as
    ``korvind -axis auto`` and ``invert(..., axis="auto")`` do.

    The leading rows (at most 1024, and no more than 64 MiB of samples) are
    added up in a few horizontal bands and the columns on either side of
    every boundary and every column centre are compared, after a constant
    background and a linear brightness gradient are taken out; a band that
    disagrees with the others (a bright spot on one side) is left out. The
    axis is the boundary or the column centre nearer the centre estimated,
    whichever the image is symmetric about.

    Parameters
    ----------
    image : numpy.ndarray
        A 2-D array ``(rows, cols)`` of uint8 or uint16 samples or float32
        or float64 values (floats that are whole numbers give what the same
        integers give).

    Returns
    -------
    AxisFinding
        ``(axis, centre, confidence, doubtful, why)``. Pass ``axis`` to
        :func:`invert`.

    Raises
    ------
    AxisNotFoundError
        (a ``ValueError``) The image has no usable mirror (flat, empty,
        narrower than 8 columns, far too asymmetric, values that are not
        finite): the engine's reason, and ``pass axis=N ...``.
    ImageError
        (a ``ValueError``; as :class:`ImageTypeError` also a ``TypeError``)
        An image that is not a 2-D array of the types above.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> x = np.abs(np.arange(200) - 120 + 0.5)
    >>> image = np.tile(np.exp(-x / 20) * 1000, (16, 1)).astype(np.uint16)
    >>> korvind.find_axis(image).axis
    120.0
    >>> x = np.abs(np.arange(201) - 100.5 + 0.5)
    >>> image = np.tile(np.exp(-x / 20) * 1000, (16, 1))
    >>> korvind.find_axis(image).axis
    100.5
    """
    found = _found(image, rows=False)
    return AxisFinding(found.axis, found.centre, found.confidence, found.doubtful,
                       found.why if found.doubtful else "")


def find_row(image: ArrayLike) -> RowFinding:
    """Find the horizontal mirror line of an image (one symmetric top to
    bottom, as a photo-electron image is about its centre), as
    :func:`find_axis` finds the vertical one, from every row: the
    ``row="auto"`` of :func:`distributions`.

    Parameters
    ----------
    image : numpy.ndarray
        A 2-D array, as for :func:`find_axis`: an image, or the slice
        :func:`invert` gives.

    Returns
    -------
    RowFinding
        ``(row, centre, confidence, doubtful, why)``.

    Raises
    ------
    AxisNotFoundError
        The image has no usable mirror line: the engine's reason, and
        ``pass row=R ...``.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> y = np.abs(np.arange(61) - 30)
    >>> image = np.tile(np.exp(-y / 8)[:, np.newaxis] * 1000, (1, 40))
    >>> korvind.find_row(image).row
    30.5
    """
    found = _found(image, rows=True)
    return RowFinding(found.axis, found.centre, found.confidence, found.doubtful,
                      found.why if found.doubtful else "")
