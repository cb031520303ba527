"""korvind's faults and notes in Python's terms.

The engine hands a fault or note back as data with its fact in the library's
words; this module makes it an exception or a warning that carries the same
data as attributes, and adds the remedy in Python's terms (the arguments to
pass), as the command line adds its own in flags.
"""
import math
import re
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
        """The index of the offending sample in the image (``(frame, row,
        column)`` in a stack, counted from 0), or None."""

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
    """A sample of the image the engine cannot take: above ``maxval``, or a
    value that is not finite in single precision (NaN, an infinity, or a
    float64 beyond float32's range)."""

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
    is doubtful, or a ``pixsize`` or ``factor`` that leaves no usable
    inverted value.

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
        """``"clipped_samples"``, ``"doubtful_axis"`` or
        ``"useless_scaling"``."""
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
        self.axis: Optional[float] = data.get("axis")
        """doubtful_axis: the axis taken, in edge coordinates, as ``axis=``
        takes it."""
        self.centre: Optional[float] = data.get("centre")
        """doubtful_axis: the centre found, in the same coordinates (see
        :class:`AxisFinding`)."""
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
             "side": "side", "sample_type": "output", "background": "background",
             "noise": "noise"}

AXIS_REMEDY = ("pass axis=N (the boundary before column N) or axis=N + 0.5 (the centre of "
               "column N)")
ROW_REMEDY = "pass row=R (the boundary above row R) or row=R + 0.5 (the middle of row R)"
NOT_FINITE_REMEDY = ("replace the values that are not finite in single precision first "
                     "(numpy.nan_to_num, say)")

# The engine's words for a sample it cannot take, row and column counted
# from 1: "row R of H: sample V in column C is ...".
_SAMPLE_FAULT = re.compile(r"row (\d+) of \d+: sample (.+?) in column (\d+) (is .*)", re.S)


def _uncertainty(settings: Any, samples: bool) -> Tuple[str, str]:
    """The argument to change, and how, when settings cannot give the
    uncertainty asked for: the engine's refusal, in the order it checks."""
    if settings is None or settings.noise == _korvind.Noise.none:
        return "noise", ('pass noise="poisson" (with gain=G, the samples per count) or noise=S, '
                         'the standard deviation of every sample')
    if samples:
        return "output", 'pass output="float"'
    return "linear", "pass linear=True, or leave linear=None"


def _at(index: Tuple[int, ...]) -> str:
    return "[" + ", ".join(map(str, index)) + "]"


def fault_error(fault, frame: Optional[int], settings: Any = None, *, call: bool = False,
                samples: bool = False, subject: str = "axis") -> KorvindError:
    """The exception for a fault of the engine (a _korvind.Fault) in frame
    (None for a 2-D image or a fault of the whole call). settings are the
    call's (a _korvind.Settings), which choose the remedy where the fault's
    data do not; call says the fault came from a call (not from the check of
    the settings alone), samples that the call asked for samples; subject is
    what a fault of kind no_axis could not find, "axis" or "row"."""
    kind = fault.kind.name
    setting = ARGUMENTS.get(fault.setting.name)
    value = fault.value if setting is not None else None
    fact = fault.message
    remedy = ""
    index: Optional[Tuple[int, ...]] = None
    if kind == "no_axis":
        setting = subject
        remedy = ROW_REMEDY if subject == "row" else AXIS_REMEDY
    elif kind == "bad_settings" and setting in ("pixsize", "factor"):
        remedy = (f"pass a finite {setting}" if not math.isfinite(fault.value)
                  else "pass a pixsize and factor nearer 1")
    elif kind == "bad_settings" and setting == "axis":
        # A fraction other than a half; the axis outside the image says all.
        twice = 2 * fault.value
        if math.isfinite(twice) and twice != math.floor(twice):
            remedy = AXIS_REMEDY
    elif kind == "bad_settings" and setting == "background":
        remedy = 'pass a finite background, or background="edge"'
    elif kind == "bad_settings" and setting == "noise":
        if call:
            # The settings passed their own check: what the call refused is
            # the uncertainty they cannot give.
            setting, remedy = _uncertainty(settings, samples)
            value = None
        elif settings is not None and settings.noise == _korvind.Noise.poisson:
            setting, remedy = "gain", "pass a gain above 0, the samples per detected count"
        else:
            remedy = "pass noise=S with S of 0 or more"
    elif kind == "input" and fault.place == _korvind.FaultPlace.row:
        told = _SAMPLE_FAULT.fullmatch(fact)
        if told is not None:
            row, sample, column, what = told.groups()
            index = (int(row) - 1, int(column) - 1)
            if frame is not None:
                index = (frame, index[0], index[1])
            fact = f"sample {sample} at {_at(index)} {what}"
            remedy = NOT_FINITE_REMEDY
    elif kind == "busy":
        remedy = "give each thread an Engine of its own, or call korvind.invert, which does"
    return ERRORS.get(kind, KorvindError)(fact, remedy, setting=setting, value=value,
                                          frame=frame, index=index)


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
    remedy = "pass axis=N or axis=N + 0.5 if it is wrong" if kind == "doubtful_axis" else ""
    return KorvindWarning(note.message, remedy, kind=kind, frame=frame, axis=note.axis,
                          centre=note.centre, confidence=note.confidence)


def _rounded_down(value: float) -> str:
    """value rounded down to three significant digits, so that the factor
    named does fit."""
    if not value > 0:
        return "0"
    unit = 10.0 ** (math.floor(math.log10(value)) - 2)
    return "%.3g" % (math.floor(value / unit) * unit)


def clipped_warning(clipped: int, largest: int, clipped_frames: int, frames: int,
                    stacked: bool, factor: float, maxval: int) -> KorvindWarning:
    """The warning for samples saved as maxval: in a 2-D image, or in
    clipped_frames of a stack's frames, under factor and maxval."""
    fact = (_korvind.clipped_samples_text(clipped, largest, clipped_frames, frames) if stacked
            else _korvind.clipped_samples_text(clipped, largest))
    # Samples grow in proportion to the factor: this one brings the largest
    # down to maxval.
    fitting = _rounded_down(factor * maxval / largest)
    return KorvindWarning(fact, f'pass factor={fitting} or less to fit them, or output="float"',
                          kind="clipped_samples", clipped=clipped, largest=largest,
                          clipped_frames=clipped_frames if stacked else 0,
                          frames=frames if stacked else 0)
