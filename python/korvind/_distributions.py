"""korvind.distributions: the speed distribution and the anisotropy of a
photo-electron image, from its inverted slice."""
from __future__ import annotations

import math
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _korvind
from ._errors import ImageError, ImageTypeError, KorvindError, SettingsError, fault_error


class RangeSummary(NamedTuple):
    """One radius range's summary in :class:`Distributions`: the particles
    of the shell ``lo <= r <= hi`` counted pixel by pixel."""

    lo: float
    hi: float
    first_bin: int
    """The bins taken: ``first_bin .. last_bin``."""
    last_bin: int
    intensity: float
    intensity_error: float
    beta2: float
    beta2_error: float
    beta4: float
    beta4_error: float
    pixels: int


class Distributions(NamedTuple):
    """What :func:`distributions` measured: one entry per radius bin in each
    array (NaN where a bin could not be fitted), the ranges' summaries, and
    the axis and centre row used."""

    r: NDArray[np.float64]
    """The bins' radii in pixels, ``k * bin_width``."""
    intensity: NDArray[np.float64]
    """``4 pi r^2`` times the isotropic part: the speed distribution."""
    intensity_error: NDArray[np.float64]
    beta2: NDArray[np.float64]
    beta2_error: NDArray[np.float64]
    beta4: NDArray[np.float64]
    beta4_error: NDArray[np.float64]
    pixels: NDArray[np.int64]
    """The slice's pixels in each bin."""
    terms: NDArray[np.intc]
    """The Legendre terms fitted in each bin, 0 to 3 (3: P0, P2 and P4)."""
    ranges: List[RangeSummary]
    """One summary per range given, in their order."""
    axis: float
    """The axis used, in edge coordinates."""
    row: float
    """The centre row used, given or found, in edge coordinates."""


def _position(name: str, value: Any) -> float:
    if not isinstance(value, (int, float, np.integer, np.floating)) \
            or isinstance(value, (bool, np.bool_)):
        raise SettingsError(f"{name} must be a number (N or N + 0.5), not {value!r}",
                            setting=name, value=value)
    return float(value)


def _slice(name: str, array: Any) -> np.ndarray:
    """array as a 2-D float32 array (float64 rounded to it), C-contiguous."""
    array = np.asarray(array)
    if array.ndim != 2:
        raise ImageError(f"{name} must be a 2-D array (rows, cols), not {array.ndim}-D")
    if array.dtype.type not in (np.float32, np.float64):
        raise ImageTypeError(f"{name} must hold float32 or float64 values, not {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float32)


def distributions(values: ArrayLike, *, axis: float,
                  row: Union[None, float, str] = None, sigma: Optional[ArrayLike] = None,
                  ranges: Optional[Sequence[Tuple[float, float]]] = None,
                  bin_width: float = 1.0, max_radius: Optional[float] = None) -> Distributions:
    """The speed distribution and the anisotropy parameters beta2 and beta4
    per radius, and over radius ranges, of a photo-electron image's inverted
    slice (the command line's ``-distributions``).

    The slice is taken as the central plane of a distribution cylindrically
    symmetric about the vertical ``axis``, of the form
    ``I(r, theta) = c0(r) [1 + beta2 P2(cos theta) + beta4 P4(cos theta)]``
    about the centre ``(row, axis)``, theta from the vertical. The slice is
    folded into one quadrant, each pixel goes to the radius bin nearest it,
    and P0, P2 and P4 are fitted in each bin by least squares weighted by
    ``|sin theta|``. Each value has its standard error: from ``sigma`` when
    given, else from the residuals of the bin's fit. The agreement with
    PyAbel's ``Distributions(origin=(r, c), order=4, method='nearest')`` is
    to rounding with ``axis=c + 0.5, row=r + 0.5`` where a bin fits three
    terms (PyAbel reports 0 where this reports NaN).

    Parameters
    ----------
    values : numpy.ndarray
        The slice, 2-D float32 (as :func:`invert` gives it; float64 is
        rounded to float32).
    axis : float
        The symmetry axis, in edge coordinates: a whole number (a column
        boundary) or a half (a column centre), as :func:`invert` takes it.
    row : None, float or "auto"
        The centre row in edge coordinates: a whole number ``R`` for the
        boundary above row ``R``, ``R + 0.5`` for the middle of row ``R``.
        ``None`` or ``"auto"`` finds it (:func:`find_row`).
    sigma : numpy.ndarray or None
        The standard deviation of every value (``return_sigma=True`` of
        :func:`invert`), of the slice's shape. The values are taken as
        independent; the peel makes neighbouring values along a row
        anti-correlated, so errors summed over many pixels (a ring of
        ``ranges``) come out larger than the spread they describe: on the
        O2- image about twice, with the smoothing (see the gallery's
        photo-electron recipe).
    ranges : sequence of (lo, hi) or None
        Radius ranges (pixels, both ends included) to summarise, each
        ending within the largest radius whose quarter circle the slice
        holds.
    bin_width : float
        The radius step in pixels, above 0; 1.0 by default.
    max_radius : float or None
        The largest radius of a bin; ``None`` takes the largest whose
        quarter circle lies within the slice (PyAbel's ``rmax='MIN'``).

    Returns
    -------
    Distributions
        Named arrays ``r``, ``intensity``, ``intensity_error``, ``beta2``,
        ``beta2_error``, ``beta4``, ``beta4_error``, ``pixels`` and
        ``terms``, ``ranges`` (a list of :class:`RangeSummary`), and the
        ``axis`` and ``row`` used.

    Raises
    ------
    SettingsError
        An axis or row off the half-pixel grid or outside the slice, a bin
        width, largest radius or range it cannot take.
    AxisNotFoundError
        ``row="auto"`` (or None), and the slice shows no mirror line.
    ImageError
        An empty slice, a value that is not finite, a negative sigma.

    Examples
    --------
    >>> import numpy as np, korvind
    >>> y, x = np.mgrid[0:41, 0:41] - 20.0
    >>> ring = np.exp(-((np.hypot(x, y) - 12) / 2) ** 2).astype(np.float32)
    >>> d = korvind.distributions(ring, axis=20.5, row=20.5)
    >>> int(d.r[np.argmax(d.intensity)]), bool(abs(d.beta2[12]) < 0.01)
    (12, True)
    """
    values = _slice("values", values)
    if sigma is not None:
        sigma = _slice("sigma", sigma)
        if sigma.shape != values.shape:
            raise ImageError(f"sigma must have the slice's shape {values.shape}, not "
                             f"{sigma.shape}")
    found = row is None or (isinstance(row, str) and row.lower() == "auto")
    if isinstance(row, str) and not found:
        raise SettingsError(f"row must be None, a number (R or R + 0.5) or 'auto', not {row!r}",
                            setting="row", value=row)
    wanted: List[Tuple[float, float]] = []
    for n, given in enumerate(ranges or ()):
        try:
            lo, hi = (float(end) for end in given)
        except (TypeError, ValueError):
            raise SettingsError(f"ranges[{n}] must be a pair of radii (lo, hi), not {given!r}",
                                setting="ranges", value=given) from None
        wanted.append((lo, hi))
    if not isinstance(bin_width, (int, float, np.integer, np.floating)):
        raise SettingsError(f"bin_width must be a number, not {bin_width!r}",
                            setting="bin_width", value=bin_width)
    if max_radius is None:
        largest = -1.0
    elif isinstance(max_radius, (int, float, np.integer, np.floating)) \
            and not math.isnan(max_radius) and max_radius >= 0:
        largest = float(max_radius)
    else:
        raise SettingsError(f"max_radius must be None or a radius of 0 or more, not "
                            f"{max_radius!r}", setting="max_radius", value=max_radius)
    measured = _korvind.distributions(values, sigma, _position("axis", axis),
                                      0.0 if found else _position("row", row), found,
                                      float(bin_width), largest, wanted)
    if measured is None:
        raise ImageError(f"the slice has {values.shape[0]} rows and {values.shape[1]} columns: "
                         f"at most {2**31 - 1} of each are measured")
    if isinstance(measured, _korvind.Fault):
        raise _refused(measured)
    (r, intensity, intensity_error, beta2, beta2_error, beta4, beta4_error, pixels, terms,
     summaries, used_axis, used_row) = measured
    return Distributions(r, intensity, intensity_error, beta2, beta2_error, beta4, beta4_error,
                         pixels, terms, [RangeSummary(*s) for s in summaries], used_axis,
                         used_row)


def _refused(fault: Any) -> KorvindError:
    return fault_error(fault, None, subject="row")
