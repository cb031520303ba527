"""The one translation of korvind's keyword arguments into what the engine
takes: a korvind::settings record, the output's type and maxval, and what
must be checked against the image. A new setting is one entry in Options and
one in OPTIONS here (and one def_rw line in the binding)."""
from __future__ import annotations

import functools
import math
from typing import Any, Callable, Dict, Literal, Optional, Tuple, TypedDict, Union

import numpy as np

from . import _korvind
from ._errors import ImageTypeError, InputError, SettingsError, fault_error
from ._errors import scaling_warning

INT_MAX = 2**31 - 1  # the largest thread count the engine takes


class Options(TypedDict, total=False):
    """The keyword arguments of :func:`invert` that set how it inverts (all
    but ``output``, the ``return_*`` flags and the ``*out`` arrays), with
    their types (see :func:`invert` for what each does and its default)."""

    axis: Union[None, int, float, Literal["auto"]]
    pixsize: float
    factor: float
    side: Literal["both", "left", "right"]
    threads: Optional[int]
    maxval: Optional[int]
    linear: Optional[bool]
    smooth: bool
    background: Union[None, float, Literal["edge"]]
    noise: Union[None, float, Literal["poisson"]]
    gain: float


class ProjectOptions(TypedDict, total=False):
    """The keyword arguments of :func:`project`."""

    axis: Union[None, int, float, Literal["auto"]]
    pixsize: float
    factor: float
    side: Literal["both", "left", "right"]
    threads: Optional[int]


# numpy's numbers of the result's types, as the binding makes the result.
NUMBERS: Dict[type, int] = {kind: np.dtype(kind).num for kind in (np.float32, np.uint8, np.uint16)}
TYPES: Dict[int, np.dtype] = {number: np.dtype(kind) for kind, number in NUMBERS.items()}

# A plan (_korvind.Plan) is what one set of keyword arguments asks of the
# engine for images of one type: settings (korvind::settings), out_type
# (numpy's number of the result's type), maxval, project (the forward
# projection instead of the inversion), image_check (None, or called with
# the frames: refuses what depends on the samples) and notes (None, or
# warnings to give with each call). Each engine keeps its last one.
Plan = _korvind.Plan


# ---------------------------------------------------------------- one per option

def _whole(value: Any) -> bool:
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))


def _number(value: Any) -> bool:
    return isinstance(value, (int, float, np.integer, np.floating)) \
        and not isinstance(value, (bool, np.bool_))


def _flag(value: Any) -> bool:
    return isinstance(value, (bool, np.bool_))


def _double(value: Any) -> float:
    """A number as the engine's double: a whole number beyond a double's
    range as an infinity, which the engine refuses with the rest."""
    try:
        return float(value)
    except OverflowError:
        return math.inf if value > 0 else -math.inf


def _axis(plan: Plan, axis: Any, dtype: np.dtype, samples: bool) -> None:
    if isinstance(axis, str) and axis.lower() == "auto":
        plan.settings.axis_auto = True
    elif axis is not None:
        # Whole numbers and halves are the engine's to take or refuse, with
        # the image's width.
        if not _number(axis):
            raise SettingsError(f"axis must be None, a number (N or N + 0.5) or 'auto', not "
                                f"{axis!r}", setting="axis", value=axis)
        plan.settings.axis = _double(axis)


def _single(name: str) -> Callable[[Plan, Any, np.dtype, bool], None]:
    """A setting the engine takes in single precision, rounded from the
    number given as the command line rounds its text."""
    def apply(plan: Plan, value: Any, dtype: np.dtype, samples: bool) -> None:
        if not _number(value):
            raise SettingsError(f"{name} must be a number, not {value!r}", setting=name,
                                value=value)
        # Beyond single precision it becomes infinite, which the settings
        # check refuses.
        with np.errstate(over="ignore"):
            setattr(plan.settings, name, float(np.float32(_double(value))))
    return apply


SIDES = {"both": _korvind.Sides.both, "left": _korvind.Sides.left,
         "right": _korvind.Sides.right}


def _side(plan: Plan, side: Any, dtype: np.dtype, samples: bool) -> None:
    if not isinstance(side, str) or side not in SIDES:
        raise SettingsError(f"side must be 'both', 'left' or 'right', not {side!r}",
                            setting="side", value=side)
    plan.settings.side = SIDES[side]


def _threads(plan: Plan, threads: Any, dtype: np.dtype, samples: bool) -> None:
    if threads is None:
        return
    if not _whole(threads) or threads < 1:
        raise SettingsError(f"threads must be a whole number from 1 up, not {threads!r}",
                            setting="threads", value=threads)
    plan.settings.threads = min(int(threads), INT_MAX)


def _maxval(plan: Plan, maxval: Any, dtype: np.dtype, samples: bool) -> None:
    largest = 255 if dtype == np.uint8 else 65535
    if maxval is None:
        maxval = largest
    elif not _whole(maxval) or not 1 <= maxval <= 65535:
        raise SettingsError(f"maxval must be a whole number from 1 to 65535, not {maxval!r}",
                            setting="maxval", value=maxval)
    plan.maxval = int(maxval)
    if samples:
        plan.out_type = NUMBERS[np.uint8 if maxval < 256 else np.uint16]
    if dtype.kind == "u" and maxval < largest:
        plan.image_check = functools.partial(_check_samples, maxval=plan.maxval)


def _linear(plan: Plan, linear: Any, dtype: np.dtype, samples: bool) -> None:
    if linear is None:
        return  # the engine's by_output: linear for values, zero for samples
    if not _flag(linear):
        raise SettingsError(f"linear must be None, True or False, not {linear!r}",
                            setting="linear", value=linear)
    plan.settings.peel = _korvind.Peel.linear if linear else _korvind.Peel.zero


def _smooth(plan: Plan, smooth: Any, dtype: np.dtype, samples: bool) -> None:
    if not _flag(smooth):
        raise SettingsError(f"smooth must be True or False, not {smooth!r}", setting="smooth",
                            value=smooth)
    plan.settings.smooth = bool(smooth)


def _background(plan: Plan, background: Any, dtype: np.dtype, samples: bool) -> None:
    if background is None:
        return
    if isinstance(background, str) and background == "edge":
        plan.settings.background = _korvind.Background.edge
    elif _number(background):
        plan.settings.background = _korvind.Background.value
        plan.settings.background_value = _double(background)
    else:
        raise SettingsError(f"background must be None, a number or 'edge', not {background!r}",
                            setting="background", value=background)


def _noise(plan: Plan, noise: Any, dtype: np.dtype, samples: bool) -> None:
    if noise is None:
        return
    if isinstance(noise, str) and noise == "poisson":
        plan.settings.noise = _korvind.Noise.poisson
    elif _number(noise):
        plan.settings.noise = _korvind.Noise.constant
        plan.settings.noise_sigma = _double(noise)
    else:
        raise SettingsError(f"noise must be None, 'poisson' or a standard deviation, not "
                            f"{noise!r}", setting="noise", value=noise)


def _gain(plan: Plan, gain: Any, dtype: np.dtype, samples: bool) -> None:
    if not _number(gain):
        raise SettingsError(f"gain must be a number, not {gain!r}", setting="gain", value=gain)
    plan.settings.gain = _double(gain)


# Each keyword argument: its default, and what it sets.
OPTIONS: Dict[str, Tuple[Any, Callable[[Plan, Any, np.dtype, bool], None]]] = {
    "axis": (None, _axis),
    "pixsize": (0.1, _single("pixsize")),
    "factor": (1.0, _single("factor")),
    "side": ("both", _side),
    "threads": (None, _threads),
    "maxval": (None, _maxval),
    "linear": (None, _linear),
    "smooth": (True, _smooth),
    "background": (None, _background),
    "noise": (None, _noise),
    "gain": (1.0, _gain),
}

# What a projection takes of them: the geometry and the scale.
PROJECT_OPTIONS = ("axis", "pixsize", "factor", "side", "threads")

OUTPUTS = ("float", "samples")


class _Projection:
    """The output korvind.project asks for: the forward projection, as
    float32 values."""

    def __repr__(self) -> str:
        return "the projection"


PROJECTION = _Projection()

# The types the engine reads as they are: it rounds each value to single
# precision as it lays the row out, as the command line does with samples.
ACCEPTED = "uint8, uint16, float32 or float64"
SAMPLE_TYPES = (np.uint8, np.uint16, np.float32, np.float64)


# ---------------------------------------------------------------- the whole

def plan_of(dtype: np.dtype, output: Any, options: Dict[str, Any]) -> Plan:
    """The plan for images of dtype under output ("float", "samples" or
    PROJECTION) and options (the keyword arguments), or the exception for
    what they cannot be: SettingsError for a value, ImageTypeError for the
    image's type, TypeError for an unknown keyword, as Python's own for a
    function's."""
    project = output is PROJECTION
    if not project and (not isinstance(output, str) or output not in OUTPUTS):
        raise SettingsError(f"output must be 'float' or 'samples', not {output!r}",
                            setting="output", value=output)
    if getattr(dtype, "type", None) not in SAMPLE_TYPES:
        raise ImageTypeError(f"image must hold {ACCEPTED} values, not {dtype}")
    for name in options:
        if name not in OPTIONS or (project and name not in PROJECT_OPTIONS):
            raise TypeError(f"got an unexpected keyword argument {name!r}")
    samples = output == "samples"
    plan = _korvind.Plan()
    plan.out_type = NUMBERS[np.float32]
    plan.project = project
    for name, (default, apply) in OPTIONS.items():
        if not project or name in PROJECT_OPTIONS:
            apply(plan, options.get(name, default), dtype, samples)
    refused, notes = _korvind.check_settings(plan.settings, samples)
    if refused is not None:
        raise fault_error(refused, None, plan.settings)
    # The notes say what the settings leave of inverted values; a
    # projection divides by the same scale, and the division says it.
    if notes and not project:
        plan.notes = tuple(scaling_warning(note, plan.settings) for note in notes)
    return plan


def check_outputs(plan: Plan, sigma: bool, residual: bool) -> None:
    """Refuses, before any image, outputs the plan's settings cannot give (the
    uncertainty without a noise model, of samples, or of the zero peel), in
    the words a call would refuse them with."""
    refused = _korvind.check_outputs(plan.settings, plan.out_type, sigma, residual)
    if refused is not None:
        raise fault_error(refused, None, plan.settings, call=True,
                          samples=plan.out_type != NUMBERS[np.float32])


def _check_samples(frames: np.ndarray, maxval: int) -> None:
    """Refuses, as the command line refuses such an image, samples above
    maxval."""
    above = frames > maxval
    if not above.any():
        return
    index = tuple(int(i) for i in np.unravel_index(np.argmax(above), frames.shape))
    where = ", ".join(map(str, index))
    stacked = frames.ndim == 3
    raise InputError(f"sample {frames[index]} at [{where}] is above maxval {maxval}",
                     "pass a larger maxval", setting="maxval", value=maxval,
                     frame=index[0] if stacked else None, index=index)
