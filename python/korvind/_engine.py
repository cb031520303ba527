"""korvind.Engine: an engine of one's own, kept across calls."""
from __future__ import annotations

from types import TracebackType
from typing import TYPE_CHECKING, Any, Literal, Optional, Tuple, Type, overload

import numpy as np
from numpy.typing import ArrayLike

from . import _korvind
from ._distributions import Distributions, distributions
from ._find_axis import AxisFinding, RowFinding, find_axis, find_row
from ._invert import Axes, Samples, Values, _project
from ._run import Told, busy_closing, check_side_outs, finish
from ._settings import plan_of

if TYPE_CHECKING:
    from typing_extensions import Unpack

    from ._settings import Options, ProjectOptions


class Engine:
    """An engine whose worker threads, path tables and row buffers serve every
    call made on it, so that a call per frame costs what one call on a stack
    costs.

    :func:`korvind.invert` keeps such an engine for each thread that calls
    it; an ``Engine`` of your own lets you choose when its threads and memory
    go (:meth:`close`, or the end of a ``with`` block) and keep one per task.

    >>> import numpy as np, korvind
    >>> frames = np.full((3, 2, 6), 7, np.uint8)
    >>> with korvind.Engine() as engine:
    ...     values = [engine.invert(frame) for frame in frames]
    >>> bool((values[2] == korvind.invert(frames)[2]).all())
    True

    One engine serves one call at a time: a call on another thread while one
    is under way raises :class:`BusyError` at once (give each thread an
    engine). After a fault the engine stays usable.
    """

    __slots__ = ("_handle",)

    def __init__(self) -> None:
        self._handle = _korvind.Engine(plan_of)

    def __enter__(self) -> Engine:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def close(self) -> None:
        """Joins the engine's threads and frees its tables and buffers. A call
        after it starts them afresh. Raises :class:`BusyError` while a call
        on another thread is under way on the engine."""
        if not self._handle.close():
            raise busy_closing()

    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
               return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Values: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["samples"],
               return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
               return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ..., **options: Unpack[Options]) -> Samples: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
               return_axis: Literal[True], return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Values, Axes]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["samples"],
               return_sigma: Literal[False] = ..., return_residual: Literal[False] = ...,
               return_axis: Literal[True], return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Samples, Axes]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_sigma: Literal[True], return_residual: Literal[False] = ...,
               return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ..., sigma_out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Values, Values]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_sigma: Literal[False] = ..., return_residual: Literal[True],
               return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ..., residual_out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Values, Values]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_sigma: Literal[True], return_residual: Literal[True],
               return_axis: Literal[False] = ..., return_info: Literal[False] = ...,
               out: Optional[np.ndarray] = ..., sigma_out: Optional[np.ndarray] = ...,
               residual_out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Values, Values, Values]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float", "samples"] = ...,
               return_sigma: bool = ..., return_residual: bool = ..., return_axis: bool = ...,
               return_info: bool = ..., out: Optional[np.ndarray] = ...,
               sigma_out: Optional[np.ndarray] = ..., residual_out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Any: ...

    def invert(self, image: ArrayLike, *, output: str = "float", return_sigma: bool = False,
               return_residual: bool = False, return_axis: bool = False,
               return_info: bool = False, out: Optional[np.ndarray] = None,
               sigma_out: Optional[np.ndarray] = None, residual_out: Optional[np.ndarray] = None,
               **options: Any) -> Any:
        """:func:`korvind.invert` on this engine: the same arguments, results
        and faults."""
        handle = self._handle
        if sigma_out is not None or residual_out is not None:
            check_side_outs((out, sigma_out, residual_out), (return_sigma, return_residual))
        result = _korvind.invert(handle, image, output, options, out, sigma_out, residual_out,
                                 return_sigma, return_residual, return_axis, return_info)
        if result is None or type(result) is Told:
            result = finish(result, handle, image, output, options,
                            (out, sigma_out, residual_out),
                            (return_sigma, return_residual, return_axis, return_info), 1)
        return result

    def project(self, values: ArrayLike, *, out: Optional[np.ndarray] = None,
                **options: Unpack[ProjectOptions]) -> Values:
        """:func:`korvind.project` on this engine."""
        return _project(self._handle, values, out, options, 2)

    def find_axis(self, image: ArrayLike) -> AxisFinding:
        """:func:`korvind.find_axis`, which needs no engine: here so that code
        holding an engine need not reach for the module."""
        return find_axis(image)

    def find_row(self, image: ArrayLike) -> RowFinding:
        """:func:`korvind.find_row`, which needs no engine."""
        return find_row(image)

    def distributions(self, values: ArrayLike, **arguments: Any) -> Distributions:
        """:func:`korvind.distributions`, which needs no engine."""
        return distributions(values, **arguments)
