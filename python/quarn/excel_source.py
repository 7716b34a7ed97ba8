"""The first worksheet of an .xlsx workbook, read with fastexcel.

fastexcel (on the Rust library calamine) reads the sheet into Arrow columns
many times faster than a reader in Python. It trusts the file, though, so
the workbook is first checked against quarn's limits (workbook_limits.py).
It reads the whole sheet at once: memory grows with the sheet (the limits
bound it), unlike the other file readers, which hold one batch at a time.

The first row names the columns. Spreadsheet cells carry no column type, so
the first batch of rows decides each column's type from the kinds of value it
holds; in later rows a cell that does not fit that type counts as missing, as
a CSV cell that does not parse does in the native CSV reader. Excel keeps
every number as a double: a number column whose values are all whole is
profiled as integers.
"""

import io
import logging
import os
from collections.abc import Iterator
from typing import Any

import pyarrow as pa
import pyarrow.compute as pc

from quarn._optional import require
from quarn.arrow_feed import BatchSource
from quarn.file_sources import BATCH_ROWS
from quarn.workbook_limits import check_workbook

_INT64_BOUND = 2.0**63


def _as_integers_if_whole(values: Any) -> Any:
    present = values.drop_null()
    if len(present) == 0 or pc.any(pc.is_nan(present)).as_py():
        return values
    whole = pc.all(pc.equal(present, pc.floor(present))).as_py()
    in_range = pc.max(pc.abs(present)).as_py() < _INT64_BOUND
    return values.cast(pa.int64()) if whole and in_range else values


def _column(values: Any, decided_by: int) -> Any:
    """One column as profiled: no type when its first rows are all empty."""
    if len(values) and values.slice(0, decided_by).null_count == min(decided_by, len(values)):
        return pa.nulls(len(values))
    if pa.types.is_floating(values.type):
        return _as_integers_if_whole(values)
    return values


def _column_names(columns: Any) -> list[tuple[str, bool]]:
    """Each column's name, and whether the header row left it unnamed."""
    return [
        (f"Unnamed: {index}", True) if info.column_name_from == "generated" else (info.name, False)
        for index, info in enumerate(columns)
    ]


def _read_first_sheet(fastexcel: Any, workbook: bytes, path: str) -> pa.RecordBatch:
    # A column whose sampled rows are all empty has no type; fastexcel logs a
    # warning and reads it as text. quarn decides such columns itself
    # (`_column`), so the warning would only be noise on standard error.
    dtype_log = logging.getLogger("fastexcel.types.dtype")
    level = dtype_log.level
    dtype_log.setLevel(logging.ERROR)
    try:
        sheet = fastexcel.read_excel(workbook).load_sheet(
            0, header_row=0, schema_sample_rows=BATCH_ROWS, dtype_coercion="coerce"
        )
        names = _column_names(sheet.selected_columns)
        table = sheet.to_arrow()
    except fastexcel.FastExcelError as error:
        reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
        raise ValueError(f"[quarn] Cannot read Excel workbook ({reason}): {path}") from None
    finally:
        dtype_log.setLevel(level)
    columns = [_column(table.column(index), BATCH_ROWS) for index in range(table.num_columns)]
    # Styled but empty cells past the table read as unnamed, empty columns.
    while columns and names[-1][1] and columns[-1].null_count == len(columns[-1]):
        names.pop()
        columns.pop()
    return pa.RecordBatch.from_arrays(columns, names=[name for name, _ in names])


def excel_source(path: str) -> BatchSource:
    fastexcel = require("fastexcel", "Reading Excel files")
    # The reader gets the very bytes that were checked: a file changed
    # between the check and the read cannot slip past the limits.
    with open(path, "rb") as file:
        workbook = file.read()
    check_workbook(io.BytesIO(workbook), path)
    table = _read_first_sheet(fastexcel, workbook, path)

    def batches() -> Iterator[pa.RecordBatch]:
        for start in range(0, table.num_rows, BATCH_ROWS):
            yield table.slice(start, BATCH_ROWS)

    return BatchSource(
        path=path,
        file_name=os.path.basename(path),
        schema=table.schema,
        batches=batches(),
        total_rows=table.num_rows,
    )
