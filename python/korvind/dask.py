"""korvind.dask: the inversion of the frames of a Dask array, on its workers.

:func:`invert` maps :func:`korvind.invert` over the frame chunks of a 3-D
Dask array, each chunk a task that reads its frames where the array's own
tasks put them (on a worker, not through your process); :func:`from_npy`
opens an ``.npy`` file as such an array, read by the workers, and
:func:`to_npy` writes one from the workers. Needs ``dask`` (and
``dask.distributed`` for a cluster).
"""
from __future__ import annotations

import functools
import os
import warnings
from typing import TYPE_CHECKING, Any, Callable, Dict, Optional, Tuple, Union

import numpy as np

from . import _korvind
from ._errors import ImageError, ImageTypeError, SettingsError, fault_error
from ._invert import invert as _invert
from ._run import thread_engine
from ._settings import ACCEPTED, SAMPLE_TYPES, TYPES, check_outputs, plan_of

if TYPE_CHECKING:
    import dask.array
    from typing_extensions import Unpack

    from ._settings import Options

# korvind.invert with output and return_axis as any value, not the literals
# its overloads name.
_invert_any: Callable[..., Any] = _invert


def invert(array: Any, *, output: str = "float", return_sigma: bool = False,
           return_residual: bool = False, return_axis: bool = False, return_info: bool = False,
           **options: Unpack[Options]) -> Any:
    """:func:`korvind.invert` of every frame of a 3-D Dask array
    ``(frames, rows, cols)``, as a Dask array of the frames' chunks.

    Takes :func:`korvind.invert`'s arguments. They are checked here, at
    once: a refusal raises now, not when the graph is computed. The axis is
    one for all frames: given, or with ``axis="auto"`` found here on the
    first frame (computed from the array: one frame comes to this process)
    and given to every chunk, as :func:`korvind.invert` does for a stack.
    The result's chunks are the array's frame chunks: each is one task that
    inverts its frames as a stack, on the worker that holds them, with
    ``threads`` worker threads of korvind's (give one Dask worker thread per
    core and ``threads=1``, or fewer Dask threads and more korvind threads).
    Notes of samples saved as ``maxval`` are warned on the workers; notes
    of the settings and of the axis found are warned here.

    Parameters
    ----------
    array : dask.array.Array or numpy.ndarray
        The frames. A chunking that splits rows or columns is rechunked to
        whole frames, the frame chunks chosen by Dask's chunk size; a numpy
        array is chunked so (and shipped to the workers from here: open a
        file with :func:`from_npy` or ``dask.array.from_zarr`` instead).
    return_sigma, return_residual : bool
        Also return the uncertainty and the residual, each a Dask array of
        float32 chunked as the values. One task per chunk computes all
        three: compute them together (``dask.compute(values, sigma)``, or
        :func:`to_npy` of each in one ``dask.compute``), or each computation
        inverts the frames again.
    return_axis : bool
        Also return the axis of every frame, a numpy float array: the one
        axis taken for all.
    return_info : bool
        Refused: what each frame's inversion reports is known only when the
        graph runs (call :func:`korvind.invert` with ``return_info=True``
        on the frames for it).

    Returns
    -------
    dask.array.Array, or a tuple
        The inverted frames, of the type :func:`korvind.invert` gives for
        ``output``, chunked as the frames are; with ``return_*`` flags, the
        tuple ``(values, sigma, residual, axes)`` of what was asked for, in
        that order.
    """
    import dask.array as da
    from dask.base import tokenize

    if return_info:
        raise SettingsError("korvind.dask.invert cannot return what each frame's inversion "
                            "reports: that is known only when the graph runs",
                            "call korvind.invert(frames, return_info=True) on the frames "
                            "(in a task of your own) for it", setting="return_info")
    frames = _whole_frames(array)
    dtype = np.dtype(frames.dtype)
    if dtype.type not in SAMPLE_TYPES:
        raise ImageTypeError(f"image must hold {ACCEPTED} values, not {dtype}")
    dtype = dtype.newbyteorder("=")
    given: Dict[str, Any] = dict(options)
    axis = given.get("axis")
    axis_notes = []
    if isinstance(axis, str) and axis.lower() == "auto" and len(frames) > 0:
        # The engine's own finding, with its faults and notes, on the first
        # frame; the chunks get the axis it took.
        first = np.asarray(frames[0].compute())
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            _, found = _invert_any(first, output=output, return_axis=True, **given)
        axis_notes = [w.message for w in told
                      if getattr(w.message, "kind", "") == "doubtful_axis"]
        given["axis"] = float(found[0])
    plan = plan_of(dtype, output, given)
    check_outputs(plan, bool(return_sigma), bool(return_residual))
    for note in (*(plan.notes or ()), *axis_notes):
        warnings.warn(note, stacklevel=2)
    settled, refused = _korvind.plan_axis(thread_engine(), plan.settings, frames.shape[2],
                                          frames.shape[1])
    if refused is not None:
        raise fault_error(refused, None, plan.settings)

    out_type = TYPES[plan.out_type]
    extra = (("sigma",) if return_sigma else ()) + (("residual",) if return_residual else ())
    name = "korvind-invert-" + tokenize(frames.name, output, extra,
                                        sorted(given.items(), key=str))
    if extra:
        # One task per chunk gives the values and what else was asked for,
        # as planes of one float32 block: samples are whole numbers below
        # 2^24, which float32 holds exactly.
        chunk = functools.partial(_invert_chunk_planes, output=output, options=given,
                                  extra=extra)
        planes = da.map_blocks(chunk, frames, dtype=np.float32, name=name, new_axis=0,
                               chunks=((1 + len(extra),), *frames.chunks),
                               meta=np.empty((0, 0, 0, 0), np.float32))
        values = planes[0] if out_type == np.float32 else planes[0].astype(out_type)
        parts = [values, *(planes[1 + n] for n in range(len(extra)))]
    else:
        chunk = functools.partial(_invert_chunk, output=output, options=given)
        parts = [da.map_blocks(chunk, frames, dtype=out_type, name=name,
                               meta=np.empty((0, 0, 0), out_type))]
    if return_axis:
        parts.append(np.full(len(frames), settled, np.float64))
    return parts[0] if len(parts) == 1 else tuple(parts)


def _invert_chunk(frames: np.ndarray, output: str, options: Dict[str, Any]) -> np.ndarray:
    return _invert_any(frames, output=output, **options)


def _invert_chunk_planes(frames: np.ndarray, output: str, options: Dict[str, Any],
                         extra: Tuple[str, ...]) -> np.ndarray:
    planes = np.empty((1 + len(extra), *frames.shape), np.float32)
    asked = {f"return_{what}": True for what in extra}
    outs = {f"{what}_out": planes[1 + n] for n, what in enumerate(extra)}
    samples = output == "samples"
    result = _invert_any(frames, output=output, out=None if samples else planes[0], **asked,
                         **outs, **options)
    if samples:
        planes[0] = result[0]
    return planes


def _whole_frames(array: Any) -> dask.array.Array:
    """array as a 3-D Dask array whose chunks hold whole frames."""
    import dask.array as da

    if not isinstance(array, da.Array):
        array = np.asarray(array)
        if array.ndim != 3:
            raise ImageError(f"frames must be a 3-D array (frames, rows, cols), not "
                             f"{array.ndim}-D")
        return da.from_array(array, chunks={0: "auto", 1: -1, 2: -1})
    if array.ndim != 3:
        raise ImageError(f"frames must be a 3-D array (frames, rows, cols), not {array.ndim}-D")
    if len(array.chunks[1]) > 1 or len(array.chunks[2]) > 1:
        # Each half-row is inverted whole, from its outer edge in.
        array = array.rechunk({0: "auto", 1: -1, 2: -1})
    return array


class NpyFile:
    """An ``.npy`` file as an array that reads (or writes) a piece where it
    is asked for, memory-mapped; it crosses to a Dask worker as its path, so
    the worker reads the file itself."""

    def __init__(self, path: Union[str, os.PathLike]) -> None:
        self.path = os.fspath(path)
        mapped = np.load(self.path, mmap_mode="r")
        self.shape = mapped.shape
        self.dtype = mapped.dtype
        self.ndim = mapped.ndim

    def __reduce__(self):
        return (NpyFile, (self.path,))

    def __getitem__(self, key: Any) -> np.ndarray:
        return np.load(self.path, mmap_mode="r")[key]

    def __setitem__(self, key: Any, value: np.ndarray) -> None:
        mapped = np.load(self.path, mmap_mode="r+")
        mapped[key] = value
        mapped.flush()


def from_npy(path: Union[str, os.PathLike], frames_per_chunk: Optional[int] = None
             ) -> dask.array.Array:
    """The frames of an ``.npy`` file of shape ``(frames, rows, cols)`` as a
    Dask array whose chunks the workers read from the file themselves
    (memory-mapped; on several machines, from a file system they share).
    ``frames_per_chunk`` whole frames a chunk; None lets Dask choose by its
    chunk size."""
    import dask.array as da
    from dask.base import tokenize

    npy = NpyFile(path)
    if npy.ndim != 3:
        raise ImageError(f"frames must be a 3-D array (frames, rows, cols), not {npy.ndim}-D")
    chunks = {0: frames_per_chunk or "auto", 1: -1, 2: -1}
    stamp = os.stat(npy.path)
    name = "npy-" + tokenize(npy.path, stamp.st_mtime_ns, stamp.st_size)
    return da.from_array(npy, chunks=chunks, name=name, asarray=True)


def to_npy(array: dask.array.Array, path: Union[str, os.PathLike]) -> None:
    """Writes a Dask array into an ``.npy`` file, each chunk by the worker
    that computed it (on several machines, to a file system they share):
    the array never comes whole to this process."""
    import dask.array as da

    np.lib.format.open_memmap(os.fspath(path), mode="w+", dtype=array.dtype,
                              shape=array.shape).flush()
    # Dask's annotation names arrays; any object that takes pieces will do.
    da.store(array, NpyFile(path), lock=False, compute=True)  # type: ignore[arg-type]
