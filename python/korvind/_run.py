"""What a call of korvind.invert or Engine.invert does when the engine has
more to say than the result: the image copied into an array the engine reads
where it lies, and the engine's notes and faults told in Python's terms."""
import threading
import warnings
from typing import Any, Dict

from . import _korvind
from ._arrays import ready
from ._errors import BusyError, SettingsError, clipped_warning, fault_error, note_warning
from ._settings import TYPES, plan_of

Told = _korvind.Told

_here = threading.local()


def thread_engine() -> Any:
    """This thread's own engine (a _korvind.Engine), made at its first call:
    Python threads calling korvind.invert at once never share one."""
    try:
        return _here.engine
    except AttributeError:
        _here.engine = _korvind.Engine(plan_of)
        return _here.engine


def finish(result: Any, handle: Any, image: Any, output: Any, return_axis: bool,
           options: Dict[str, Any], out: Any, depth: int) -> Any:
    """What _korvind.invert(handle, image, output, return_axis, options, out)
    returned when that was not the result: for None, the call again on image
    made ready, or out refused; for a Told, its warnings given and its fault
    raised. depth is the number of frames between finish's caller and the
    user's code."""
    if result is None:
        image = ready(image)
        result = _korvind.invert(handle, image, output, return_axis, options, out)
        if result is None:
            raise _refused_out(out, image, output, options)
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
        raise fault_error(result.fault, result.frame if stacked else None)
    if result.clipped:
        warnings.warn(clipped_warning(result.clipped, result.largest, result.clipped_frames,
                                      frames, stacked), stacklevel=level)
    return result.out if result.axes is None else (result.out, result.axes)


def _refused_out(out: Any, image: Any, output: Any, options: Dict[str, Any]) -> SettingsError:
    kind = TYPES[plan_of(image.dtype, output, options).out_type]
    have = (f"{type(out).__name__} {getattr(out, 'dtype', '')} {getattr(out, 'shape', '')}"
            .replace("  ", " ").strip())
    return SettingsError(f"out must be a C-contiguous, writeable array of shape {image.shape} "
                         f"and type {kind}, not {have}", setting="out", value=None)


def busy_closing() -> BusyError:
    return BusyError("cannot close the engine while a call on another thread uses it",
                     "close it once that call has returned")
