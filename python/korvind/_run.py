"""What a call of korvind.invert, korvind.project or their Engine methods does
when the engine has more to say than the result: the image copied into an
array the engine reads where it lies, an output it cannot write explained,
and the engine's notes and faults told in Python's terms."""
import threading
import warnings
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

from . import _korvind
from ._arrays import out_problem, ready
from ._errors import BusyError, SettingsError, clipped_warning, fault_error, note_warning
from ._settings import TYPES, plan_of

Told = _korvind.Told

_here = threading.local()

OUT_NAMES = ("out", "sigma_out", "residual_out")


class Info(NamedTuple):
    """What the engine reported for every frame of a call
    (``return_info=True``), one entry per frame (a 2-D image is one frame)."""

    axis: NDArray[np.float64]
    """The axis each frame was inverted about, in edge coordinates: a whole
    number ``N`` is the boundary before column ``N``, ``N + 0.5`` the centre
    of column ``N``. Each can be passed back as ``axis=``."""
    peel: Optional[str]
    """The peel that ran, ``"linear"`` or ``"zero"`` (the same for every
    frame; None for a stack of no frames)."""
    zeroed: NDArray[np.int64]
    """The ring values the zero peel set to 0 in each frame (0 for the
    linear peel)."""
    background: NDArray[np.float64]
    """What was taken from every sample of each frame: 0, the ``background``
    given, or with ``background="edge"`` the value estimated from the frame."""
    clipped: NDArray[np.uint64]
    """For ``output="samples"``: the samples of each frame saved as
    ``maxval`` (0 for values)."""


def thread_engine() -> Any:
    """This thread's own engine (a _korvind.Engine), made at its first call:
    Python threads calling korvind.invert at once never share one."""
    try:
        return _here.engine
    except AttributeError:
        _here.engine = _korvind.Engine(plan_of)
        return _here.engine


def check_side_outs(outs: Tuple[Any, Any, Any], returns: Tuple[bool, ...]) -> None:
    """Refuses sigma_out or residual_out without the return_* that asks for
    what goes there."""
    for name, given, wanted, flag in (("sigma_out", outs[1], returns[0], "return_sigma"),
                                      ("residual_out", outs[2], returns[1], "return_residual")):
        if given is not None and not wanted:
            raise SettingsError(f"{name} is where the {name[:-4]} goes, which only "
                                f"{flag}=True asks for", f"pass {flag}=True too",
                                setting=name)


def finish(result: Any, handle: Any, image: Any, output: Any, options: Dict[str, Any],
           outs: Tuple[Any, Any, Any], returns: Tuple[bool, bool, bool, bool],
           depth: int) -> Any:
    """What _korvind.invert(handle, image, output, options, *outs, *returns)
    returned when that was not the result: for None, the call again on image
    made ready, or an output refused; for a Told, its warnings given, its
    fault raised, and the result assembled. depth is the number of frames
    between finish's caller and the user's code."""
    if result is None:
        image = ready(image)
        result = _korvind.invert(handle, image, output, options, *outs, *returns)
        if result is None:
            raise _refused_out(outs, returns, image, output, options)
    if type(result) is not Told:
        return result
    frames = image.shape[0] if image.ndim == 3 else 0
    stacked = frames > 0
    level = depth + 2
    for note in result.plan_notes or ():
        warnings.warn(note, stacklevel=level)
    for frame, note in result.notes:
        warnings.warn(note_warning(note, frame if stacked else None), stacklevel=level)
    if result.fault is not None:
        settings = plan_of(image.dtype, output, options).settings
        raise fault_error(result.fault, result.frame if stacked else None, settings, call=True,
                          samples=output == "samples")
    if result.clipped:
        plan = plan_of(image.dtype, output, options)
        warnings.warn(clipped_warning(result.clipped, result.largest, result.clipped_frames,
                                      frames, stacked, plan.settings.factor, plan.maxval),
                      stacklevel=level)
    return_sigma, return_residual, return_axis, return_info = returns
    parts: List[Any] = [result.out]
    if return_sigma:
        parts.append(result.sigma)
    if return_residual:
        parts.append(result.residual)
    if return_axis:
        parts.append(result.axes)
    if return_info:
        peel = None if result.peel == _korvind.Peel.by_output else result.peel.name
        parts.append(Info(result.axes, peel, result.zeroed, result.background,
                          result.clipped_each))
    return parts[0] if len(parts) == 1 else tuple(parts)


def _refused_out(outs: Tuple[Any, Any, Any], returns: Tuple[bool, ...], image: np.ndarray,
                 output: Any, options: Dict[str, Any]) -> SettingsError:
    kind = TYPES[plan_of(image.dtype, output, options).out_type]
    wanted = (True, returns[0], returns[1])
    others = [("the image", image)]
    for name, given, asked, dtype in zip(OUT_NAMES, outs, wanted,
                                         (kind, np.dtype(np.float32), np.dtype(np.float32))):
        if given is None or not asked:
            continue
        problem = out_problem(given, image.shape, dtype, others)
        if problem is not None:
            return SettingsError(f"{name} must {problem}", setting=name)
        others.append((name, given))
    return SettingsError("an output cannot be written where it lies", setting="out")


def busy_closing() -> BusyError:
    return BusyError("cannot close the engine while a call on another thread uses it",
                     "close it once that call has returned")
