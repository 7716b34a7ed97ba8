"""The records behind the most repeated rows (`Profile.duplicate_rows["examples"]`).

The engine counts, in its single pass, how often each repeated record occurs
and where the record's first occurrence is: a CSV record's byte offset, an
Arrow row's index in the source. The records are read back here without a
second pass: one small read per shown record of a CSV file, and a row taken
by index from batches held in memory (a pyarrow Table or RecordBatch). A
source that streams its batches (a Parquet or Arrow IPC file, a
RecordBatchReader, a data frame converted batch by batch) is not read again: its examples keep
their counts with "row": None, as do those of loaded and merged profiles,
whose records may sit in other files.

Each example is {"count": n, "row": [cells as text] or None}, most frequent
first; the cells are shown as sample rows show them (sample_rows.py).
"""

import bisect
import csv
import io
from collections.abc import Sequence
from typing import Any

from quarn.sample_rows import _fitted, _scalar_text

# One record is read in blocks that double up to this size; a longer record
# is left out (its count stays).
_FIRST_READ = 64 * 1024
_MAX_RECORD_BYTES = 4 * 1024 * 1024


def engine_examples(duplicates: dict[str, Any] | None) -> tuple[dict[str, Any] | None, list[Any]]:
    """The engine's dict made public, and the locators of its examples in order.

    The engine names where each record is ("at"); the profile shows counts
    and, once read back, the record, never the offset or index itself.
    """
    if duplicates is None:
        return None, []
    examples = duplicates.get("examples") or []
    public = {**duplicates, "examples": [{"count": e["count"], "row": None} for e in examples]}
    return public, [e.get("at") for e in examples]


def _first_record(block: bytes, dialect: dict[str, Any], complete: bool) -> list[str] | None:
    """The record `block` starts with, or None if the block may cut it short."""
    reader = csv.reader(
        io.StringIO(block.decode("utf-8", errors="replace"), newline=""),
        delimiter=dialect["delimiter"],
        quotechar=dialect["quote"],
        strict=False,
    )
    try:
        first = next(reader, None)
        # The first record is whole once a second one began after it.
        if first is not None and (complete or next(reader, None) is not None):
            return first
    except csv.Error:
        pass  # a field beyond csv's size limit: too long to show
    return None


def csv_record_at(raw: Any, offset: int, dialect: dict[str, Any], width: int) -> Any:
    """The record of the open binary file `raw` that starts at byte `offset`."""
    size = _FIRST_READ
    while True:
        raw.seek(offset)
        block = raw.read(size)
        if offset == 0:
            block = block.removeprefix(b"\xef\xbb\xbf")
        complete = len(block) < size
        record = _first_record(block, dialect, complete)
        if record is not None:
            return _fitted(record, width)
        if complete or size >= _MAX_RECORD_BYTES:
            return None
        size *= 2


def fill_csv_examples(
    duplicates: dict[str, Any], locators: list[Any], path: str, dialect: dict[str, Any], width: int
) -> None:
    """Reads the record of every example of a CSV run from `path`, in place."""
    with open(path, "rb") as raw:
        for example, offset in zip(duplicates["examples"], locators, strict=True):
            if offset is not None:
                example["row"] = csv_record_at(raw, offset, dialect, width)


def fill_batch_examples(
    duplicates: dict[str, Any], locators: list[Any], batches: Sequence[Any]
) -> None:
    """Takes the row of every example of an Arrow run from `batches`, in place."""
    starts = []
    first = 0
    for batch in batches:
        starts.append(first)
        first += batch.num_rows
    for example, index in zip(duplicates["examples"], locators, strict=True):
        if index is None or not 0 <= index < first:
            continue
        # The batch holding the row: the last one starting at or before it.
        position = bisect.bisect_right(starts, index) - 1
        batch = batches[position]
        try:
            batch.schema.names  # noqa: B018 - decoding them is the test
        except UnicodeDecodeError:
            # pyarrow decodes a column's name even to hand out its array.
            from quarn.arrow_types import child_names

            batch = batch.rename_columns(child_names(batch.schema))
        row = index - starts[position]
        example["row"] = [_scalar_text(batch.column(c)[row]) for c in range(batch.num_columns)]
