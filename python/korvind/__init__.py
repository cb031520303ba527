"""korvind: exact Abel inversion by onion peeling, for numpy arrays.

:func:`invert` inverts the rows of an image (or of every frame of a stack)
about a vertical axis, bit for bit as the command line ``korvind`` does, with
the uncertainty and the residual on request; :func:`project` projects the
values back; :func:`find_axis` finds the axis from the image and
:func:`find_row` its horizontal mirror line; :func:`distributions` measures
the speed and angular distributions of a photo-electron image's slice;
:class:`Engine` keeps an engine's threads and tables across calls of one's
own choosing. Faults raise :class:`KorvindError` subclasses, notes warn
:class:`KorvindWarning`. ``korvind.dask`` maps the inversion over the frames
of a Dask array. See ``help(korvind.invert)``.
"""
from ._engine import Engine
from ._errors import (AxisNotFoundError, BusyError, CancelledError, ImageError, ImageTypeError,
                      InputError, KorvindError, KorvindWarning, OutOfMemoryError, OutputError,
                      SettingsError)
from ._distributions import Distributions, RangeSummary, distributions
from ._find_axis import AxisFinding, RowFinding, find_axis, find_row
from ._invert import Axes, Samples, Values, invert, project
from ._run import Info
from ._settings import Options, ProjectOptions

__all__ = ["invert", "project", "find_axis", "find_row", "distributions", "Engine",
           "AxisFinding", "RowFinding", "Distributions", "RangeSummary", "Info", "Options",
           "ProjectOptions", "Values", "Samples", "Axes", "KorvindWarning",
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
