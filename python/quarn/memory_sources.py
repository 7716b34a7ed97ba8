"""In-memory tables turned into streams of Arrow record batches."""

from collections.abc import Iterator
from typing import Any

import pyarrow as pa

from quarn.arrow_feed import BatchSource
from quarn.file_sources import BATCH_ROWS


def _source(name: str, schema: pa.Schema, batches: Any, total_rows: int | None) -> BatchSource:
    return BatchSource(
        path=name, file_name=name, schema=schema, batches=batches, total_rows=total_rows
    )


def arrow_object_source(obj: Any, name: str) -> BatchSource:
    """A pyarrow Table, RecordBatch or RecordBatchReader."""
    if isinstance(obj, pa.RecordBatch):
        return _source(name, obj.schema, [obj], obj.num_rows)
    if isinstance(obj, pa.Table):
        # to_batches() slices the table's own buffers: nothing is copied.
        return _source(name, obj.schema, obj.to_batches(max_chunksize=BATCH_ROWS), obj.num_rows)
    return _source(name, obj.schema, obj, None)


def _pandas_schema(frame: Any) -> tuple[pa.Schema, list[int]]:
    """The Arrow schema of a pandas frame, and the object columns that must become text.

    An object column mixing kinds (numbers and strings, say) has no Arrow type;
    such a column is profiled as the text of its values.
    """
    try:
        return pa.Schema.from_pandas(frame, preserve_index=False), []
    except (pa.ArrowInvalid, pa.ArrowTypeError):
        pass
    fields = []
    text_positions = []
    for position in range(frame.shape[1]):
        try:
            field = pa.Schema.from_pandas(frame.iloc[:, [position]], preserve_index=False).field(0)
        except (pa.ArrowInvalid, pa.ArrowTypeError):
            field = pa.field(str(frame.columns[position]), pa.large_string())
            text_positions.append(position)
        fields.append(field)
    return pa.schema(fields), text_positions


def _as_text_or_null(value: Any) -> Any:
    if value is None or value != value:  # None and the float NaN pandas uses for missing
        return None
    return value if isinstance(value, str) else str(value)


def pandas_source(frame: Any, name: str) -> BatchSource:
    """A pandas DataFrame, converted slice by slice (the index is not profiled)."""
    schema, text_positions = _pandas_schema(frame)

    def batches() -> Iterator[pa.RecordBatch]:
        for start in range(0, len(frame), BATCH_ROWS):
            part = frame.iloc[start : start + BATCH_ROWS]
            if text_positions:
                part = part.copy()
                for position in text_positions:
                    part.isetitem(position, part.iloc[:, position].map(_as_text_or_null))
            yield pa.RecordBatch.from_pandas(part, schema=schema, preserve_index=False)

    return _source(name, schema, batches(), len(frame))


def stream_source(obj: Any, name: str, total_rows: int | None = None) -> BatchSource:
    """Any object with `__arrow_c_stream__` (polars DataFrames among them)."""
    reader = pa.RecordBatchReader.from_stream(obj)
    return _source(name, reader.schema, reader, total_rows)


def array_source(obj: Any, name: str) -> BatchSource:
    """Any object with `__arrow_c_array__` that exports one record batch."""
    batch = pa.record_batch(obj)
    return _source(name, batch.schema, [batch], batch.num_rows)
