"""korvind's faults and notes in Python's terms.

The engine hands a fault or note back as data with its fact in the library's
words; this module makes it an exception or a warning that carries the same
data as attributes, and adds the remedy in Python's terms (the arguments to
pass), as the command line adds its own in flags.
"""
import math
from typing import Any, Dict, Optional, Tuple, Type

from . import _korvind


class KorvindError(Exception):
    """A fault of korvind: the call did not complete and returned nothing.

    Every fault raises a subclass that also derives from the built-in
    exception a caller would catch for it (``ValueError`` for a bad setting,
    ``MemoryError`` when the tables do not fit, ...): see the table in the
    Python guide. ``str(error)`` is ``fact``, then ``"; "`` and ``remedy``
    when there is one.
    """

    kind: str = "error"
    """The kind of fault, as the engine names it (``"bad_settings"``,
    ``"bad_image"``, ``"no_axis"``, ``"input"``, ``"out_of_memory"``,
    ``"busy"``, ``"cancelled"`` or ``"output"``), the same for every
    instance of a subclass."""

    def __init__(self, fact: str, remedy: str = "", *, setting: Optional[str] = None,
                 value: Any = None, frame: Optional[int] = None,
                 index: Optional[Tuple[int, ...]] = None) -> None:
        super().__init__(f"{fact}; {remedy}" if remedy else fact)
        self.fact = fact
        """What is wrong, in the library's words where the library found it."""
        self.remedy = remedy
        """What to pass instead, in arguments; ``""`` when the fact says it."""
        self.setting = setting
        """The keyword argument the fault is about (``"axis"``, ``"pixsize"``,
        ...), or None."""
        self.value = value
        """That argument's value as the engine saw it (pixsize and factor
        rounded to single precision), or None."""
        self.frame = frame
        """The frame (0-based) of a stack the fault arose in, or None for a
        2-D image or a fault of the whole call."""
        self.index = index
        """The index of the offending sample in the image, or None."""

    def __reduce__(self):
        # Rebuilt with its attributes when it crosses a process boundary
        # (a Dask worker's fault reaching the client).
        return (type(self), (self.fact, self.remedy), self.__dict__)


class SettingsError(KorvindError, ValueError):
    """A keyword argument no image can take, or one the image cannot take (an
    axis outside it)."""

    kind = "bad_settings"


class ImageError(KorvindError, ValueError):
    """An image of a shape the engine cannot take."""

    kind = "bad_image"


class ImageTypeError(ImageError, TypeError):
    """An image of a type the engine does not read."""


class AxisNotFoundError(KorvindError, ValueError):
    """``axis="auto"`` (or :func:`find_axis`), and the image shows no usable
    mirror axis."""

    kind = "no_axis"


class InputError(KorvindError, ValueError):
    """A sample of the image the engine cannot take: above ``maxval``."""

    kind = "input"


class OutOfMemoryError(KorvindError, MemoryError):
    """The tables and rows would not fit in the machine's memory, or an
    allocation failed."""

    kind = "out_of_memory"


class BusyError(KorvindError, RuntimeError):
    """An :class:`Engine` got a call while another thread's call was under
    way on it."""

    kind = "busy"


class CancelledError(KorvindError, RuntimeError):
    """The engine was asked to stop. Ctrl-C raises ``KeyboardInterrupt``
    instead; this is for a stop without a Python exception."""

    kind = "cancelled"


class OutputError(KorvindError, RuntimeError):
    """The result could not be written (the engine's row sink failed)."""

    kind = "output"


ERRORS: Dict[str, Type[KorvindError]] = {
    cls.kind: cls for cls in (SettingsError, ImageError, AxisNotFoundError, InputError,
                              OutOfMemoryError, BusyError, CancelledError, OutputError)}


class KorvindWarning(UserWarning):
    """A note from the engine that does not stop the work: samples saved as
    ``maxval`` in the ``"samples"`` output, an axis found from the image that
    is doubtful or lies on a column centre, or a ``pixsize`` or ``factor``
    that leaves no usable inverted value.

    Warned as an instance (``warnings.catch_warnings(record=True)`` gives it
    as ``w.message``) with the note's data as attributes; ``str(warning)``
    is ``fact``, then ``"; "`` and ``remedy`` when there is one.
    """

    def __init__(self, fact: str, remedy: str = "", *, kind: str = "",
                 frame: Optional[int] = None, **data: Any) -> None:
        super().__init__(f"{fact}; {remedy}" if remedy else fact)
        self.fact = fact
        """What happened, in the library's words."""
        self.remedy = remedy
        """What to pass instead, in arguments; ``""`` when there is nothing
        to change."""
        self.kind = kind
        """``"clipped_samples"``, ``"doubtful_axis"``,
        ``"axis_on_column_centre"`` or ``"useless_scaling"``."""
        self.frame = frame
        """The frame (0-based) of a stack the note is about, or None for a
        2-D image or a note about the whole call."""
        self.clipped: int = data.get("clipped", 0)
        """clipped_samples: how many samples were saved as maxval."""
        self.largest: int = data.get("largest", 0)
        """clipped_samples: the largest of them before saturation."""
        self.clipped_frames: int = data.get("clipped_frames", 0)
        """clipped_samples in a stack: in how many of its frames (0 for a 2-D
        image)."""
        self.frames: int = data.get("frames", 0)
        """clipped_samples in a stack: how many frames it has (0 for a 2-D
        image)."""
        self.axis: Optional[int] = data.get("axis")
        """doubtful_axis, axis_on_column_centre: the axis taken, as ``axis=``
        takes it."""
        self.centre: Optional[float] = data.get("centre")
        """doubtful_axis, axis_on_column_centre: the centre found, in column
        coordinates (see :class:`AxisFinding`)."""
        self.confidence: Optional[float] = data.get("confidence")
        """doubtful_axis: the finding's confidence, 0 to 1."""
        self.scaling: Optional[str] = data.get("scaling")
        """useless_scaling: ``"pixsize_zero"``, ``"factor_zero"``,
        ``"pixsize_negative"`` or ``"factor_negative"``."""
        self.setting: Optional[str] = data.get("setting")
        """useless_scaling: the argument it is about."""
        self.value: Optional[float] = data.get("value")
        """useless_scaling: that argument's value."""

    def __reduce__(self):
        return (type(self), (self.fact, self.remedy), self.__dict__)


# The engine's setting names as the keyword arguments that give them.
ARGUMENTS = {"axis": "axis", "pixsize": "pixsize", "factor": "factor", "threads": "threads",
             "side": "side", "sample_type": "output"}

AXIS_REMEDY = "pass axis=N (a whole number for a column boundary)"


def fault_error(fault, frame: Optional[int]) -> KorvindError:
    """The exception for a fault of the engine (a _korvind.Fault) in frame
    (None for a 2-D image)."""
    kind = fault.kind.name
    setting = ARGUMENTS.get(fault.setting.name)
    remedy = ""
    if kind == "no_axis":
        remedy = AXIS_REMEDY
    elif kind == "bad_settings" and setting in ("pixsize", "factor"):
        remedy = (f"pass a finite {setting}" if not math.isfinite(fault.value)
                  else "pass a pixsize and factor nearer 1")
    elif kind == "busy":
        remedy = "give each thread an Engine of its own, or call korvind.invert, which does"
    value = fault.value if setting is not None else None
    if setting == "axis" and value is not None:
        value = int(value)
    return ERRORS.get(kind, KorvindError)(fault.message, remedy, setting=setting, value=value,
                                          frame=frame)


# The remedy of each useless_scaling note, by the scaling problem.
SCALING_REMEDIES = {
    "pixsize_zero": ("pixsize", "pass the pixel width, above 0, as pixsize (pixsize={} given)"),
    "pixsize_negative": ("pixsize", "pass the pixel width, above 0, as pixsize "
                                    "(pixsize={} given)"),
    "factor_zero": ("factor", "pass a factor other than 0 (factor={} given)"),
    "factor_negative": ("factor", "pass a positive factor (factor={} given)"),
}


def scaling_warning(note, settings) -> KorvindWarning:
    """The warning for a useless_scaling note of the settings check."""
    scaling = note.scaling.name
    setting, remedy = SCALING_REMEDIES[scaling]
    value = float(getattr(settings, setting))
    return KorvindWarning(note.message, remedy.format(f"{value:g}"), kind="useless_scaling",
                          scaling=scaling, setting=setting, value=value)


def note_warning(note, frame: Optional[int]) -> KorvindWarning:
    """The warning for a note of the engine about an axis it found."""
    kind = note.kind.name
    remedy = "pass axis=N if it is wrong" if kind == "doubtful_axis" else ""
    return KorvindWarning(note.message, remedy, kind=kind, frame=frame, axis=note.axis,
                          centre=note.centre, confidence=note.confidence)


def clipped_warning(clipped: int, largest: int, clipped_frames: int, frames: int,
                    stacked: bool) -> KorvindWarning:
    """The warning for samples saved as maxval: in a 2-D image, or in
    clipped_frames of a stack's frames."""
    fact = (_korvind.clipped_samples_text(clipped, largest, clipped_frames, frames) if stacked
            else _korvind.clipped_samples_text(clipped, largest))
    return KorvindWarning(fact, 'pass a smaller factor, or output="float"',
                          kind="clipped_samples", clipped=clipped, largest=largest,
                          clipped_frames=clipped_frames if stacked else 0,
                          frames=frames if stacked else 0)
