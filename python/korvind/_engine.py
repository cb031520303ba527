"""korvind.Engine: an engine of one's own, kept across calls."""
from __future__ import annotations

from types import TracebackType
from typing import TYPE_CHECKING, Any, Literal, Optional, Tuple, Type, overload

import numpy as np
from numpy.typing import ArrayLike

from . import _korvind
from ._find_axis import AxisFinding, find_axis
from ._invert import Axes, Samples, Values
from ._run import Told, busy_closing, finish
from ._settings import plan_of

if TYPE_CHECKING:
    from typing_extensions import Unpack

    from ._settings import Options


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
               return_axis: Literal[False] = ..., out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Values: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["samples"],
               return_axis: Literal[False] = ..., out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Samples: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["float"] = ...,
               return_axis: Literal[True], out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Values, Axes]: ...
    @overload
    def invert(self, image: ArrayLike, *, output: Literal["samples"],
               return_axis: Literal[True], out: Optional[np.ndarray] = ...,
               **options: Unpack[Options]) -> Tuple[Samples, Axes]: ...

    def invert(self, image: ArrayLike, *, output: str = "float", return_axis: bool = False,
               out: Optional[np.ndarray] = None, **options: Any) -> Any:
        """:func:`korvind.invert` on this engine: the same arguments, results
        and faults."""
        handle = self._handle
        result = _korvind.invert(handle, image, output, return_axis, options, out)
        if result is None or type(result) is Told:
            result = finish(result, handle, image, output, return_axis, options, out, 1)
        return result

    def find_axis(self, image: ArrayLike) -> AxisFinding:
        """:func:`korvind.find_axis`, which needs no engine: here so that code
        holding an engine need not reach for the module."""
        return find_axis(image)
