"""korvind.find_axis: where an image is most nearly mirror-symmetric."""
from typing import NamedTuple

from numpy.typing import ArrayLike

from . import _korvind
from ._arrays import ready
from ._errors import AXIS_REMEDY, AxisNotFoundError


class AxisFinding(NamedTuple):
    """What :func:`find_axis` found."""

    boundary: int
    """The column boundary about which the image is most nearly symmetric,
    the ``axis`` to give :func:`invert`: columns ``0 .. boundary-1`` form the
    left half."""
    centre: float
    """The symmetry centre estimated to a fraction of a column, in column
    coordinates (column ``c`` spans ``c .. c+1``, so its centre is at
    ``c + 0.5`` and boundary ``a`` at ``a``); within half a column of
    ``boundary``. PyAbel's ``origin`` column is ``centre - 0.5``."""
    confidence: float
    """0 to 1: how much better the boundary fits than its neighbours and
    every other candidate; below 0.5 the finding is doubtful."""
    doubtful: bool
    """The finding is shaky enough that the command line says so even
    without ``-verbose``; ``why`` says what makes it doubtful."""
    on_column_centre: bool
    """The image is symmetric about a column centre rather than a boundary
    (the centre lies within a quarter column of it), so both neighbouring
    boundaries are about half a column off."""
    why: str
    """What makes the finding doubtful; empty when it is not."""


def find_axis(image: ArrayLike) -> AxisFinding:
    """Find the vertical mirror axis of an image from the image alone, as
    ``korvind -axis auto`` does.

    The leading rows (at most 2048, and no more than 64 MiB of samples) are
    added up in a few horizontal bands and the columns on either side of
    every boundary and every column centre are compared, after a constant
    background and a linear brightness gradient are taken out; a band that
    disagrees with the others (a bright spot on one side) is left out.

    Parameters
    ----------
    image : numpy.ndarray
        A 2-D array ``(rows, cols)`` of uint8 or uint16 samples or float32
        or float64 values (copied once if it is not C-contiguous).

    Returns
    -------
    AxisFinding
        ``(boundary, centre, confidence, doubtful, on_column_centre, why)``. Pass
        ``boundary`` to :func:`invert` as ``axis``.

    Raises
    ------
    AxisNotFoundError
        (a ``ValueError``) The image has no usable mirror (flat, empty,
        narrower than 8 columns, far too asymmetric, values that are not
        finite): the engine's reason, and ``pass axis=N``.
    ImageError
        (a ``ValueError``; as :class:`ImageTypeError` also a ``TypeError``)
        An image that is not a 2-D array of the types above.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> x = np.abs(np.arange(200) - 120 + 0.5)
    >>> image = np.tile(np.exp(-x / 20) * 1000, (16, 1)).astype(np.uint16)
    >>> korvind.find_axis(image).boundary
    120
    """
    found = _korvind.find_axis(image)
    if found is None:
        found = _korvind.find_axis(ready(image, "2-D array (rows, cols)", (2,)))
    assert found is not None  # a ready 2-D array is read where it lies
    if not found.found:
        # The engine's words for the same refusal with axis="auto".
        raise AxisNotFoundError("cannot find the axis: " + found.why, AXIS_REMEDY,
                                setting="axis")
    return AxisFinding(found.axis, found.centre, found.confidence, found.doubtful,
                       found.on_column_centre, found.why if found.doubtful else "")
