"""Sample rows: the first records of a source and a few from further on.

A profile says what the columns hold; a handful of real records shows what
they look like. Both roads stay single-pass: Arrow batches are looked at as
they stream into the engine (only the chosen rows are read into Python), and
a CSV file gets a few small reads at its start and at spread-out offsets,
never a second pass. The result is {"columns": [...], "rows": [[...]],
"head": n}: the first `head` rows are the source's first records, the rest
are spread through it in source order; every cell is text (None where
missing), at most CELL_CHARS characters.
"""

import csv
import datetime
import io
import os
from collections.abc import Iterable, Iterator
from typing import Any

CELL_CHARS = 80
DEFAULT_SAMPLE_ROWS = 5
MAX_SAMPLE_ROWS = 1000
# How much of a CSV file a spread-out record may take; a longer line is skipped.
_PROBE_BYTES = 64 * 1024
_MAX_HEAD_BYTES = 4 * 1024 * 1024


def validated_sample_rows(count: Any) -> int:
    """`count` as a row count in [0, MAX_SAMPLE_ROWS]; TypeError or ValueError otherwise."""
    if isinstance(count, bool) or not isinstance(count, int):
        raise TypeError(f"sample_rows must be an int, not {type(count).__name__}")
    if not 0 <= count <= MAX_SAMPLE_ROWS:
        raise ValueError(f"sample_rows must be in [0, {MAX_SAMPLE_ROWS}], not {count}")
    return count


def cell_text(value: Any) -> str | None:
    """A cell as text of at most CELL_CHARS characters; None stays None."""
    if value is None:
        return None
    if isinstance(value, str):
        text = value
    elif isinstance(value, bool):
        text = "true" if value else "false"
    elif isinstance(value, (datetime.date, datetime.time)):
        text = value.isoformat()
    elif isinstance(value, (bytes, bytearray)):
        text = bytes(value).hex()
    else:
        text = str(value)
    return text if len(text) <= CELL_CHARS else text[: CELL_CHARS - 1] + "\u2026"


def _scalar_text(scalar: Any) -> str | None:
    """An Arrow cell as text, also where Python has no value for it."""
    import pyarrow as pa

    try:
        return cell_text(scalar.as_py())
    except (UnicodeDecodeError, ValueError, OverflowError, pa.ArrowException):
        pass
    if pa.types.is_string(scalar.type) or pa.types.is_large_string(scalar.type):
        # Text that is not UTF-8 is shown with U+FFFD, as the profile shows it.
        raw = scalar.cast(pa.large_binary()).as_py()
        return cell_text(raw.decode("utf-8", errors="replace"))
    try:
        # A timestamp beyond Python's datetime range, say: Arrow's own text.
        return cell_text(str(scalar))
    except (UnicodeDecodeError, ValueError, pa.ArrowException):
        return "\ufffd"  # a nested value with names that are not text


def _pick_evenly(items: list[Any], count: int) -> list[Any]:
    if len(items) <= count:
        return items
    return [items[index * len(items) // count] for index in range(count)]


class BatchSampler:
    """Keeps the first `head` rows of a stream of batches and rows spread through it.

    The spread rows are those at multiples of a stride that doubles whenever
    more than 2 * `spread` candidates would be kept, so at most that many are
    held, they cover the whole stream whatever its length (known or not), and
    each batch costs a few row reads, whatever its size.
    """

    def __init__(self, head: int, spread: int, limit: int | None = None) -> None:
        self._head = head
        self._spread = spread
        self._limit = limit
        self._stride = 1
        self._seen = 0
        self._names: list[str] | None = None
        self._head_rows: list[list[str | None]] = []
        self._spread_rows: dict[int, list[str | None]] = {}

    def watch(self, batches: Iterable[Any]) -> Iterator[Any]:
        """Yields `batches` unchanged, noting the sample rows on the way."""
        inner = iter(batches)
        try:
            for batch in inner:
                self._note(batch)
                yield batch
        finally:
            # The consumer may stop early (a sample): the source's reader
            # must still be closed.
            close = getattr(inner, "close", None)
            if close is not None:
                close()

    def _row(self, batch: Any, index: int) -> list[str | None]:
        return [_scalar_text(batch.column(c)[index]) for c in range(batch.num_columns)]

    def _note(self, batch: Any) -> None:
        from quarn.arrow_types import child_names

        names = child_names(batch.schema)
        if self._names is None:
            self._names = names
        try:
            batch.schema.names  # noqa: B018 - decoding them is the test
        except UnicodeDecodeError:
            # pyarrow decodes a column's name even to hand out its array;
            # a name that is not UTF-8 is read as the profile shows it.
            batch = batch.rename_columns(names)
        start = self._seen
        rows = batch.num_rows
        if self._limit is not None:
            rows = max(0, min(rows, self._limit - start))
        self._seen += rows
        for index in range(start, min(self._head, start + rows)):
            self._head_rows.append(self._row(batch, index - start))
        if self._spread <= 0 or start + rows <= self._head:
            return
        end = start + rows
        while (end - 1) // self._stride + 1 > 2 * self._spread:
            self._stride *= 2
        self._spread_rows = {
            index: row for index, row in self._spread_rows.items() if index % self._stride == 0
        }
        first = max(start, self._head)
        first += -first % self._stride
        for index in range(first, end, self._stride):
            self._spread_rows[index] = self._row(batch, index - start)

    def result(self) -> dict[str, Any] | None:
        if self._names is None:
            return None
        spread = [self._spread_rows[index] for index in sorted(self._spread_rows)]
        rows = self._head_rows + _pick_evenly(spread, self._spread)
        return {"columns": self._names, "rows": rows, "head": len(self._head_rows)}


def _fitted(record: list[str], width: int) -> list[str | None]:
    # A ragged record is shown as the profile read it: missing fields are
    # missing cells, surplus fields are left out.
    cells: list[str | None] = [cell_text(field) for field in record[:width]]
    return cells + [None] * (width - len(cells))


def _records(block: bytes, dialect: dict[str, Any], complete: bool) -> list[list[str]]:
    text = block.decode("utf-8-sig", errors="replace")
    reader = csv.reader(
        io.StringIO(text, newline=""),
        delimiter=dialect["delimiter"],
        quotechar=dialect["quote"],
        strict=False,
    )
    records: list[list[str]] = []
    try:
        records = [record for record in reader if record]
    except csv.Error:
        complete = False  # a field beyond csv's size limit: keep what was read
    if not complete and records:
        records.pop()  # may be cut at the end of the block
    return records[1:] if dialect["header"] else records


def csv_sample_rows(
    path: str, dialect: dict[str, Any], names: list[str], head: int, spread: int
) -> dict[str, Any] | None:
    """Sample rows of a CSV file read with `dialect` (`Profile.dialect`).

    The head is parsed with Python's csv reader from a block at the file's
    start (64 KiB, grown up to 4 MiB for very long records), with the same
    delimiter, quote and header the profile used. A file that fits in that
    block gives its spread-out records from the block itself. In a longer
    file a spread-out record is found by seeking to an offset and reading
    the line after the next line break; that is only a record start when no
    quoted field spans line breaks, which cannot be known without reading
    everything before it. So spread-out records are taken only when the
    quote byte does not occur in the head block; otherwise the sample is
    the head alone.
    """
    width = len(names)
    with open(path, "rb") as raw:
        size = os.fstat(raw.fileno()).st_size
        block = raw.read(_PROBE_BYTES)
        while len(block) < min(size, _MAX_HEAD_BYTES):
            if len(_records(block, dialect, False)) > head:
                break
            more = raw.read(len(block))
            if not more:
                break
            block += more
        complete = len(block) >= size
        records = _records(block, dialect, complete)
        rows = [_fitted(record, width) for record in records[:head]]
        if complete:
            rows += [_fitted(record, width) for record in _pick_evenly(records[head:], spread)]
        elif spread > 0 and dialect["quote"].encode("utf-8", errors="replace") not in block:
            rows += _spread_records(raw, size, len(block), spread, dialect["delimiter"], width)
    return {"columns": names, "rows": rows, "head": min(head, len(records))}


def _spread_records(
    raw: Any, size: int, head_end: int, spread: int, delimiter: str, width: int
) -> list[list[str | None]]:
    rows: list[list[str | None]] = []
    last_start = head_end - 1
    for part in range(1, spread + 1):
        offset = head_end + (size - head_end) * part // (spread + 1)
        raw.seek(offset)
        chunk = raw.read(_PROBE_BYTES)
        line_break = chunk.find(b"\n")
        if line_break < 0:
            continue
        line_end = chunk.find(b"\n", line_break + 1)
        if line_end < 0:
            continue
        record_start = offset + line_break + 1
        if record_start <= last_start or record_start >= size:
            continue  # the same record again, or none left
        last_start = record_start
        line = chunk[line_break + 1 : line_end].rstrip(b"\r").decode("utf-8", errors="replace")
        if not line:
            continue
        rows.append(_fitted(line.split(delimiter), width))
    return rows
