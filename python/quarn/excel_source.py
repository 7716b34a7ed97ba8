"""The first worksheet of an .xlsx workbook, streamed row by row with openpyxl.

The first row names the columns. Spreadsheet cells carry no column type, so
the first batch of rows decides each column's type from the kinds of value it
holds; in later batches a cell that does not fit that type counts as missing,
as a CSV cell that does not parse does in the native CSV reader.
"""

import datetime as dt
import itertools
import os
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import pyarrow as pa

from quarn._optional import require
from quarn.arrow_feed import BatchSource
from quarn.file_sources import BATCH_ROWS

Row = Sequence[Any]


def _kind(value: Any) -> str:
    # bool is a subclass of int and datetime of date: test the narrow first.
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, int):
        return "int"
    if isinstance(value, float):
        return "float"
    if isinstance(value, (dt.datetime, dt.date)):
        return "datetime"
    if isinstance(value, dt.time):
        return "time"
    if isinstance(value, dt.timedelta):
        return "duration"
    return "str"


_TYPE_BY_KINDS: dict[frozenset[str], pa.DataType] = {
    frozenset(): pa.null(),
    frozenset({"bool"}): pa.bool_(),
    frozenset({"int"}): pa.int64(),
    frozenset({"float"}): pa.float64(),
    frozenset({"int", "float"}): pa.float64(),
    frozenset({"datetime"}): pa.timestamp("us"),
    frozenset({"time"}): pa.time64("us"),
    frozenset({"duration"}): pa.duration("us"),
}


def infer_column_type(values: Sequence[Any]) -> pa.DataType:
    """The Arrow type for a column holding `values`; text when kinds mix."""
    kinds = frozenset(_kind(value) for value in values if value is not None)
    return _TYPE_BY_KINDS.get(kinds, pa.large_string())


def _as_int(value: Any) -> int | None:
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if -(2**63) <= value < 2**63 else None
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return None


def _as_float(value: Any) -> float | None:
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return float(value)
    return None


def _as_timestamp(value: Any) -> dt.datetime | None:
    if isinstance(value, dt.datetime):
        return value
    if isinstance(value, dt.date):
        return dt.datetime.combine(value, dt.time())
    return None


def _as_text(value: Any) -> str:
    return value if isinstance(value, str) else str(value)


def _only(kind: type) -> Callable[[Any], Any]:
    return lambda value: value if isinstance(value, kind) else None


_CONVERTERS: dict[pa.DataType, Callable[[Any], Any]] = {
    pa.bool_(): _only(bool),
    pa.int64(): _as_int,
    pa.float64(): _as_float,
    pa.timestamp("us"): _as_timestamp,
    pa.time64("us"): _only(dt.time),
    pa.duration("us"): _only(dt.timedelta),
    pa.large_string(): _as_text,
}


def column_array(values: Sequence[Any], data_type: pa.DataType) -> pa.Array:
    """`values` as an Arrow array of `data_type`; misfits become nulls."""
    if data_type == pa.null():
        return pa.nulls(len(values))
    convert = _CONVERTERS[data_type]
    return pa.array([None if value is None else convert(value) for value in values], type=data_type)


def _column_names(header: Row) -> list[str]:
    names = list(header)
    while names and names[-1] is None:  # styled but empty cells past the table
        names.pop()
    return [
        f"Unnamed: {index}" if name is None else _as_text(name) for index, name in enumerate(names)
    ]


def _batch(rows: list[Row], schema: pa.Schema) -> pa.RecordBatch:
    width = len(schema)
    columns: list[list[Any]] = [[] for _ in range(width)]
    for row in rows:
        for index in range(width):
            columns[index].append(row[index] if index < len(row) else None)
    return pa.RecordBatch.from_arrays(
        [column_array(values, field.type) for values, field in zip(columns, schema, strict=True)],
        schema=schema,
    )


def excel_source(path: str) -> BatchSource:
    openpyxl = require("openpyxl", "Reading Excel files")
    workbook = openpyxl.load_workbook(path, read_only=True, data_only=True)
    try:
        sheet = workbook.worksheets[0]
        rows = sheet.iter_rows(values_only=True)
        names = _column_names(next(rows, ()))
        first = list(itertools.islice(rows, BATCH_ROWS))
        schema = pa.schema(
            [
                (name, infer_column_type([row[index] for row in first if index < len(row)]))
                for index, name in enumerate(names)
            ]
        )
        max_row = sheet.max_row
    except BaseException:
        workbook.close()
        raise

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            block = first
            while block:
                yield _batch(block, schema)
                block = list(itertools.islice(rows, BATCH_ROWS))
        finally:
            workbook.close()

    return BatchSource(
        path=path,
        file_name=os.path.basename(path),
        schema=schema,
        batches=batches(),
        total_rows=max_row - 1 if isinstance(max_row, int) and max_row > 0 else None,
    )
