"""korvind: exact Abel inversion by onion peeling, for numpy arrays.

:func:`invert` inverts the rows of an image (or of every frame of a stack)
about a vertical axis, bit for bit as the command line ``korvind`` does;
:func:`find_axis` finds that axis from the image. See ``help(korvind.invert)``.
"""
from ._find_axis import AxisFinding, find_axis
from ._invert import KorvindWarning, invert

__all__ = ["invert", "find_axis", "AxisFinding", "KorvindWarning", "__version__"]


def _version():
    from importlib.metadata import PackageNotFoundError, version
    try:
        return version("korvind")
    except PackageNotFoundError:
        return "unknown"


__version__ = _version()
