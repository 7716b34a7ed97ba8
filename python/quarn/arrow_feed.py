"""Streams Arrow record batches into the engine's batch run.

Batches cross through the Arrow PyCapsule interface: the producer exports a
batch into C `ArrowSchema`/`ArrowArray` structures and the engine reads the
column buffers in place, without the interpreter lock, so no value passes
through a Python object. The capsules release the structures when they are
dropped.
"""

from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass

import pyarrow as pa

from quarn._engine import BatchRun, ProfileState
from quarn.arrow_types import empty_batch, normalize_batch
from quarn.paths import shown_path


@dataclass
class BatchSource:
    """Record batches of one data set, plus what is known before reading them."""

    path: str  # what the profile reports as `file_path`
    file_name: str  # what it reports as `file_name`
    schema: pa.Schema  # schema of the batches, used when there are none
    batches: Iterable[pa.RecordBatch]
    total_rows: int | None = None  # None when only reading everything tells


def consume(run: BatchRun, batch: pa.RecordBatch) -> None:
    """Hands one batch to `run` without copying its data."""
    run.consume(*batch.__arrow_c_array__())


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
    max_memory: int = 0,
    with_shape: bool = True,
) -> ProfileState:
    """Profiles every batch of `source`, or its first `sample_size` rows.

    `on_rows` is told the row count of each batch as it is consumed;
    `max_memory` (bytes, 0 for no limit) bounds the batches in flight;
    `with_shape` keeps each column's shape (quantiles, top values, counts).
    """
    # Labels cross to C++ as UTF-8: a name with surrogate escapes (from a
    # file name that is not UTF-8) is shown with U+FFFD instead.
    run = BatchRun(shown_path(source.path), max_memory=max_memory, with_shape=with_shape)
    consumed_any = False
    batches = iter(source.batches)
    try:
        for batch in _limited(batches, sample_size):
            consume(run, normalize_batch(batch))
            consumed_any = True
            if on_rows is not None:
                on_rows(batch.num_rows)
    finally:
        # Ends the reader (and frees its file) also when a sample stops early.
        close = getattr(batches, "close", None)
        if close is not None:
            close()
    if not consumed_any:
        consume(run, normalize_batch(empty_batch(source.schema)))
    return run.finish(shown_path(source.file_name), sample_size is not None, source.total_rows)
