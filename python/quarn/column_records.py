"""The column records of a profile made by quarn's engine, built when first read.

A profile of a very wide source (a million columns of one row) would spend
most of its time and memory turning every column into Python objects before
the caller looks at any of them: a record with its quantiles, histogram and
top values costs a few KiB, against the fraction of that the engine's state
holds per column. So `Profile.columns` is, for an engine profile, this
sequence: it asks the engine for a column's record the first time the column
is read and keeps it, so a record read twice is the same object and a value
written into it stays, as with a list.
"""

import operator
from collections.abc import Iterator, Sequence
from typing import Any, overload

from quarn.records import ColumnStats, column_from


class ColumnRecords(Sequence[ColumnStats]):
    """Every column's `ColumnStats`, each assembled from the engine's state on first read."""

    __slots__ = ("_built", "_state")

    def __init__(self, state: Any) -> None:
        self._state = state
        # One slot per column, None until the column is read: 8 bytes a
        # column, where the records themselves take a few KiB.
        self._built: list[ColumnStats | None] = [None] * state.column_count

    def __len__(self) -> int:
        return len(self._built)

    def _record(self, index: int) -> ColumnStats:
        record = self._built[index]
        if record is None:
            record = column_from(self._state.column(index))
            self._built[index] = record
        return record

    @overload
    def __getitem__(self, index: int) -> ColumnStats: ...

    @overload
    def __getitem__(self, index: slice) -> list[ColumnStats]: ...

    def __getitem__(self, index: int | slice) -> ColumnStats | list[ColumnStats]:
        if isinstance(index, slice):
            return [self._record(i) for i in range(*index.indices(len(self._built)))]
        position = operator.index(index)
        if position < 0:
            position += len(self._built)
        if not 0 <= position < len(self._built):
            raise IndexError("column index out of range")
        return self._record(position)

    def __iter__(self) -> Iterator[ColumnStats]:
        for index in range(len(self._built)):
            yield self._record(index)

    def __eq__(self, other: object) -> bool:
        # Compares as the list of records it stands for.
        if isinstance(other, (list, ColumnRecords)):
            return list(self) == list(other)
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]  # mutable, like a list

    def __repr__(self) -> str:
        return repr(list(self))
