"""Streams Arrow record batches into the native `ArrowProfiler`.

Batches cross through the Arrow PyCapsule interface: the producer exports a
batch into C `ArrowSchema`/`ArrowArray` structures and the profiler reads the
column buffers in place, so no value passes through a Python object. The
capsules release the structures when they are dropped.
"""

import ctypes
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from typing import Any

import pyarrow as pa

import kevrola_core
from quarn.arrow_types import empty_batch, normalize_batch
from quarn.paths import shown_path

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


@dataclass
class BatchSource:
    """Record batches of one data set, plus what is known before reading them."""

    path: str  # what the profile reports as `file_path`
    file_name: str  # what it reports as `file_name`
    schema: pa.Schema  # schema of the batches, used when there are none
    batches: Iterable[pa.RecordBatch]
    total_rows: int | None = None  # None when only reading everything tells


def consume(profiler: Any, batch: pa.RecordBatch) -> None:
    """Hands one batch to `profiler` without copying its data."""
    schema_capsule, array_capsule = batch.__arrow_c_array__()
    profiler.consume_batch(
        _capsule_pointer(schema_capsule, b"arrow_schema"),
        _capsule_pointer(array_capsule, b"arrow_array"),
    )


def _limited(batches: Iterable[pa.RecordBatch], limit: int | None) -> Iterator[pa.RecordBatch]:
    if limit is None:
        yield from batches
        return
    remaining = limit
    for batch in batches:
        if remaining <= 0:
            return
        if batch.num_rows > remaining:
            batch = batch.slice(0, remaining)
        remaining -= batch.num_rows
        yield batch


def profile_batches(
    source: BatchSource,
    sample_size: int | None = None,
    on_rows: Callable[[int], None] | None = None,
) -> kevrola_core.DatasetProfile:
    """Profiles every batch of `source`, or its first `sample_size` rows.

    `on_rows` is told the row count of each batch as it is consumed.
    """
    # Labels cross to C++ as UTF-8: a name with surrogate escapes (from a
    # file name that is not UTF-8) is shown with U+FFFD instead.
    profiler = kevrola_core.ArrowProfiler(shown_path(source.path), source.total_rows or 0)
    rows = 0
    consumed_any = False
    batches = iter(source.batches)
    try:
        for batch in _limited(batches, sample_size):
            consume(profiler, normalize_batch(batch))
            consumed_any = True
            rows += batch.num_rows
            if on_rows is not None:
                on_rows(batch.num_rows)
    finally:
        # Ends the reader (and frees its file) also when a sample stops early.
        close = getattr(batches, "close", None)
        if close is not None:
            close()
    if not consumed_any:
        consume(profiler, normalize_batch(empty_batch(source.schema)))

    native = profiler.finalize()
    native.file_name = shown_path(source.file_name)
    native.is_sampled = sample_size is not None
    if native.num_rows != rows:
        # The row count was unknown or a sample cut it short: the totals
        # follow the rows actually profiled.
        native.num_rows = rows
        native.total_cells = rows * native.num_cols
        native.overall_null_pct = (
            native.total_null_cells * 100.0 / native.total_cells if native.total_cells else 0.0
        )
    return native
