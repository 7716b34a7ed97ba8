"""One generated data set, written in every form the quarn package reads.

Values are chosen to survive every format unchanged: floats are rounded to six
decimals (Excel keeps 15 significant digits), missing cells are real nulls,
and booleans are the words the CSV reader knows.
"""

import bz2
import gzip
import json
import lzma
import random
from pathlib import Path

NUM_ROWS = 3000
CITIES = ["Oslo", "Lima", "Kyoto", "Accra", "Quebec City"]


def generate_columns(num_rows: int = NUM_ROWS, seed: int = 7) -> dict[str, list]:
    rng = random.Random(seed)
    x = [None if rng.random() < 0.05 else round(rng.gauss(10.0, 3.0), 6) for _ in range(num_rows)]
    return {
        "id": list(range(num_rows)),
        "x": x,
        # Strongly tied to x, so the pair is reported as correlated.
        "y": [None if v is None else round(2.0 * v + rng.gauss(0.0, 0.5), 6) for v in x],
        "count": [None if rng.random() < 0.1 else rng.randint(0, 40) for _ in range(num_rows)],
        "city": [None if rng.random() < 0.25 else rng.choice(CITIES) for _ in range(num_rows)],
        "flag": [rng.random() < 0.3 for _ in range(num_rows)],
        "const": [7] * num_rows,
    }


def _csv_cell(value: object) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return repr(value) if isinstance(value, float) else str(value)


def csv_text(columns: dict[str, list]) -> str:
    names = list(columns)
    rows = zip(*columns.values(), strict=True)
    lines = [",".join(names)] + [",".join(_csv_cell(v) for v in row) for row in rows]
    return "\n".join(lines) + "\n"


def arrow_table(columns: dict[str, list]):
    import pyarrow as pa

    types = {"id": pa.int64(), "count": pa.int64(), "const": pa.int64(), "flag": pa.bool_()}
    return pa.table({name: pa.array(values, types.get(name)) for name, values in columns.items()})


def pandas_frame(columns: dict[str, list]):
    import pandas as pd

    frame = pd.DataFrame({name: values for name, values in columns.items()})
    frame["count"] = pd.array(columns["count"], dtype="Int64")  # keep integers with nulls
    return frame


def polars_frame(columns: dict[str, list]):
    import polars as pl

    return pl.DataFrame(columns)


def write_csv(path: Path, columns: dict[str, list]) -> Path:
    path.write_text(csv_text(columns), encoding="utf-8")
    return path


def write_compressed_csv(path: Path, columns: dict[str, list]) -> Path:
    data = csv_text(columns).encode()
    suffix = path.suffix
    if suffix == ".gz":
        path.write_bytes(gzip.compress(data))
    elif suffix == ".bz2":
        path.write_bytes(bz2.compress(data))
    elif suffix == ".xz":
        path.write_bytes(lzma.compress(data))
    elif suffix == ".zst":
        import pyarrow as pa

        with pa.CompressedOutputStream(str(path), "zstd") as out:
            out.write(data)
    else:
        raise ValueError(suffix)
    return path


def write_parquet(path: Path, columns: dict[str, list], row_group_size: int = 1000) -> Path:
    import pyarrow.parquet as pq

    pq.write_table(arrow_table(columns), path, row_group_size=row_group_size)
    return path


def write_arrow_file(path: Path, columns: dict[str, list]) -> Path:
    import pyarrow.feather as feather

    feather.write_feather(arrow_table(columns), path, chunksize=1000)
    return path


def write_arrow_stream(path: Path, columns: dict[str, list]) -> Path:
    import pyarrow as pa

    table = arrow_table(columns)
    with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_stream(sink, table.schema) as writer:
        for batch in table.to_batches(max_chunksize=1000):
            writer.write_batch(batch)
    return path


def write_ndjson(path: Path, columns: dict[str, list]) -> Path:
    rows = zip(*columns.values(), strict=True)
    with path.open("w", encoding="utf-8") as out:
        for row in rows:
            out.write(json.dumps(dict(zip(columns, row, strict=True))) + "\n")
    return path


def write_xlsx(path: Path, columns: dict[str, list]) -> Path:
    import openpyxl

    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet()
    sheet.append(list(columns))
    for row in zip(*columns.values(), strict=True):
        sheet.append(list(row))
    workbook.save(path)
    return path


class StreamOnly:
    """Exposes nothing but the Arrow PyCapsule stream interface."""

    def __init__(self, table) -> None:
        self._table = table

    def __arrow_c_stream__(self, requested_schema=None):
        return self._table.__arrow_c_stream__(requested_schema)
