"""In-memory tables turned into streams of Arrow record batches."""

import numbers
from collections.abc import Callable, Iterable, Iterator
from typing import Any

import pyarrow as pa

from quarn.arrow_feed import BatchSource
from quarn.file_sources import BATCH_ROWS

# Batches of a table already in memory are views of its buffers, so their
# size costs no memory; it costs time when small: every batch starts its
# columns' sketches afresh, and a quantile sketch's first tens of thousands
# of values cost several times what later ones do. Eight batches per table
# keep up to eight threads busy; a table's own chunks are cut to this size
# and never joined. The size depends on the table alone, so the profile does
# not depend on the thread count.
MEMORY_BATCH_ROWS_MAX = 1 << 20
MEMORY_BATCHES_PER_TABLE = 8


def memory_batch_rows(total_rows: int | None) -> int:
    """Rows per batch for a table of `total_rows` rows held in memory."""
    if total_rows is None:
        return BATCH_ROWS
    wanted = -(-total_rows // MEMORY_BATCHES_PER_TABLE)
    return min(MEMORY_BATCH_ROWS_MAX, max(BATCH_ROWS, wanted))


def _cut(batches: Iterable[pa.RecordBatch], rows: int) -> Iterator[pa.RecordBatch]:
    """The batches, each longer than `rows` cut into zero-copy slices of `rows`."""
    for batch in batches:
        if batch.num_rows <= rows:
            yield batch
            continue
        for start in range(0, batch.num_rows, rows):
            yield batch.slice(start, rows)


def _source(name: str, schema: pa.Schema, batches: Any, total_rows: int | None) -> BatchSource:
    return BatchSource(
        path=name, file_name=name, schema=schema, batches=batches, total_rows=total_rows
    )


def arrow_object_source(obj: Any, name: str) -> BatchSource:
    """A pyarrow Table, RecordBatch or RecordBatchReader."""
    if isinstance(obj, pa.RecordBatch):
        return _source(name, obj.schema, _cut([obj], memory_batch_rows(obj.num_rows)), obj.num_rows)
    if isinstance(obj, pa.Table):
        # to_batches() slices the table's own buffers: nothing is copied.
        batches = obj.to_batches(max_chunksize=memory_batch_rows(obj.num_rows))
        return _source(name, obj.schema, batches, obj.num_rows)
    return _source(name, obj.schema, obj, None)


def column_label_text(label: Any) -> str:
    """A pandas column label as a column name.

    Labels need not be strings: a frame built from a numpy array has the
    integers 0, 1, ...; a MultiIndex has tuples, whose parts are joined with
    "." as nested struct fields are.
    """
    if isinstance(label, tuple):
        return ".".join(str(part) for part in label)
    return label if isinstance(label, str) else str(label)


def _is_integer(value: Any) -> bool:
    # numbers.Integral takes numpy's integers too; bool is an int but not a number here.
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _as_float_or_null(value: Any) -> Any:
    if value is None or value != value:  # None and the float NaN pandas uses for missing
        return None
    return float(value)


def _as_text_or_null(value: Any) -> Any:
    if value is None or value != value:
        return None
    return value if isinstance(value, str) else str(value)


def _object_column_form(series: Any) -> tuple[pa.DataType, Callable[[Any], Any]]:
    """The type and the cell conversion for an object column Arrow cannot type.

    Integers too big for 64 bits (Python's int has no limit) are profiled as
    numbers, as doubles; a column mixing kinds (numbers and strings, say) is
    profiled as the text of its values.
    """
    present = series.dropna()
    if len(present) and all(_is_integer(value) for value in present):
        try:
            for value in present:
                float(value)
        except OverflowError:  # beyond the largest double: only text holds it
            return pa.large_string(), _as_text_or_null
        return pa.float64(), _as_float_or_null
    return pa.large_string(), _as_text_or_null


def _pandas_columns(frame: Any) -> tuple[pa.Schema, dict[int, Callable[[Any], Any]]]:
    """The Arrow schema of a pandas frame, and the cell conversions its object
    columns need before Arrow can take them (by column position)."""
    fields = []
    conversions: dict[int, Callable[[Any], Any]] = {}
    for position in range(frame.shape[1]):
        name = column_label_text(frame.columns[position])
        series = frame.iloc[:, position]
        try:
            data_type = pa.Schema.from_pandas(series.to_frame(), preserve_index=False).field(0).type
        except (pa.ArrowInvalid, pa.ArrowTypeError, OverflowError):
            data_type, conversions[position] = _object_column_form(series)
        fields.append(pa.field(name, data_type))
    # Columns are converted one by one, so labels that give the same name
    # stay separate columns.
    return pa.schema(fields), conversions


def pandas_source(frame: Any, name: str) -> BatchSource:
    """A pandas DataFrame, converted slice by slice (the index is not profiled)."""
    schema, conversions = _pandas_columns(frame)

    def batches() -> Iterator[pa.RecordBatch]:
        for start in range(0, len(frame), BATCH_ROWS):
            part = frame.iloc[start : start + BATCH_ROWS]
            arrays = []
            for position, field in enumerate(schema):
                series = part.iloc[:, position]
                if position in conversions:
                    series = series.map(conversions[position])
                arrays.append(pa.Array.from_pandas(series, type=field.type))
            yield pa.RecordBatch.from_arrays(arrays, schema=schema)

    return _source(name, schema, batches(), len(frame))


def polars_source(frame: Any, name: str) -> BatchSource:
    """A polars DataFrame, exported through the Arrow stream interface.

    Arrow has no 128-bit integer, and polars exports its Int128 and UInt128
    columns in a form pyarrow cannot read; they are profiled as doubles.
    """
    import polars as pl

    wide = {getattr(pl, kind) for kind in ("Int128", "UInt128") if hasattr(pl, kind)}
    too_wide = [column for column, dtype in frame.schema.items() if dtype in wide]
    if too_wide:
        frame = frame.with_columns(pl.col(too_wide).cast(pl.Float64))
    return stream_source(frame, name, frame.height)


def stream_source(obj: Any, name: str, total_rows: int | None = None) -> BatchSource:
    """Any object with `__arrow_c_stream__` (polars DataFrames among them)."""
    reader = pa.RecordBatchReader.from_stream(obj)
    batches = reader if total_rows is None else _cut(reader, memory_batch_rows(total_rows))
    return _source(name, reader.schema, batches, total_rows)


def array_source(obj: Any, name: str) -> BatchSource:
    """Any object with `__arrow_c_array__` that exports one record batch."""
    batch = pa.record_batch(obj)
    return _source(
        name, batch.schema, _cut([batch], memory_batch_rows(batch.num_rows)), batch.num_rows
    )
