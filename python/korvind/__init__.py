"""korvind: exact Abel inversion by onion peeling, for numpy arrays.

:func:`invert` inverts the rows of an image (or of every frame of a stack)
about a vertical axis, bit for bit as the command line ``korvind`` does;
:func:`find_axis` finds that axis from the image; :class:`Engine` keeps an
engine's threads and tables across calls of one's own choosing. Faults raise
:class:`KorvindError` subclasses, notes warn :class:`KorvindWarning`.
``korvind.dask`` maps the inversion over the frames of a Dask array. See
``help(korvind.invert)``.
"""
from ._engine import Engine
from ._errors import (AxisNotFoundError, BusyError, CancelledError, ImageError, ImageTypeError,
                      InputError, KorvindError, KorvindWarning, OutOfMemoryError, OutputError,
                      SettingsError)
from ._find_axis import AxisFinding, find_axis
from ._invert import Axes, Samples, Values, invert
from ._settings import Options

__all__ = ["invert", "find_axis", "Engine", "AxisFinding", "Options", "Values", "Samples", "Axes",
           "KorvindWarning",
           "KorvindError", "SettingsError", "ImageError", "ImageTypeError", "AxisNotFoundError",
           "InputError", "OutOfMemoryError", "BusyError", "CancelledError", "OutputError",
           "__version__"]


def _version():
    from importlib.metadata import PackageNotFoundError, version
    try:
        return version("korvind")
    except PackageNotFoundError:
        return "unknown"


__version__ = _version()
