"""Columnar and compressed files read batch by batch with pyarrow.

Every reader here streams: it holds one batch (or one block of the file) at a
time, so memory stays bounded whatever the file's size.
"""

import itertools
import os
from collections.abc import Iterator
from typing import Any

import pyarrow as pa

from quarn.arrow_feed import BatchSource

BATCH_ROWS = 65_536
# Streaming text readers infer column types from their first block; a large
# block makes that inference see more of the file.
TEXT_BLOCK_BYTES = 16 << 20

# The cells the native CSV reader counts as missing and the words it reads as
# booleans, so that a compressed CSV file profiles like its plain original.
CSV_NULL_MARKERS = [
    "",
    "?",
    "NA",
    "N/A",
    "null",
    "NULL",
    "None",
    "none",
    "#N/A",
    *("".join(letters) for letters in itertools.product("nN", "aA", "nN")),
]
CSV_TRUE_WORDS = ["true", "True", "TRUE", "yes", "Yes", "YES"]
CSV_FALSE_WORDS = ["false", "False", "FALSE", "no", "No", "NO"]


def _source(path: str, schema: pa.Schema, batches: Any, total_rows: int | None) -> BatchSource:
    return BatchSource(
        path=path,
        file_name=os.path.basename(path),
        schema=schema,
        batches=batches,
        total_rows=total_rows,
    )


def parquet_source(path: str) -> BatchSource:
    import pyarrow.parquet as pq

    # Pre-buffering would read every row group's bytes ahead of decoding;
    # one row group at a time bounds memory by the largest row group.
    parquet_file = pq.ParquetFile(path, pre_buffer=False)

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            for index in range(parquet_file.num_row_groups):
                yield from parquet_file.iter_batches(batch_size=BATCH_ROWS, row_groups=[index])
        finally:
            parquet_file.close()

    return _source(path, parquet_file.schema_arrow, batches(), parquet_file.metadata.num_rows)


def arrow_ipc_source(path: str) -> BatchSource:
    """An Arrow IPC file (Feather v2) or an Arrow IPC stream."""
    mapped = pa.memory_map(path)
    try:
        reader: Any = pa.ipc.open_file(mapped)
    except pa.ArrowInvalid:
        mapped.seek(0)
        try:
            reader = pa.ipc.open_stream(mapped)
        except pa.ArrowInvalid as exc:
            mapped.close()
            raise ValueError(f"not an Arrow IPC file or stream: {path}") from exc

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            if isinstance(reader, pa.ipc.RecordBatchFileReader):
                for index in range(reader.num_record_batches):
                    yield reader.get_batch(index)
            else:
                yield from reader
        finally:
            mapped.close()

    total_rows = None
    if isinstance(reader, pa.ipc.RecordBatchFileReader):
        # Batch lengths live in the footer's metadata: counting reads no data.
        total_rows = sum(
            reader.get_batch(index).num_rows for index in range(reader.num_record_batches)
        )
    return _source(path, reader.schema, batches(), total_rows)


def ndjson_source(path: str) -> BatchSource:
    """Newline-delimited JSON: one object per line, one column per key."""
    import pyarrow.json as pj

    with open(path, "rb") as probe:
        head = probe.read(4096).lstrip()
    if head.startswith(b"["):
        raise ValueError(
            f"{path} holds a JSON array; quarn reads newline-delimited JSON (one object per line)"
        )
    read_options = pj.ReadOptions(block_size=TEXT_BLOCK_BYTES)
    if not hasattr(pj, "open_json"):  # pyarrow before 19 cannot stream JSON
        table = pj.read_json(path, read_options=read_options)
        return _source(path, table.schema, table.to_batches(BATCH_ROWS), table.num_rows)
    reader = pj.open_json(path, read_options=read_options)

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            yield from reader
        finally:
            reader.close()

    return _source(path, reader.schema, batches(), None)


_COMPRESSION_BY_SUFFIX = {".gz": "gzip", ".bz2": "bz2", ".zst": "zstd", ".xz": "xz"}


def _open_decompressed(path: str) -> Any:
    codec = _COMPRESSION_BY_SUFFIX[os.path.splitext(path)[1].lower()]
    if codec == "xz":  # pyarrow has no xz codec; the standard library does
        import lzma

        return lzma.open(path, "rb")
    return pa.input_stream(path, compression=codec)


def compressed_csv_source(path: str) -> BatchSource:
    """A compressed CSV file, decompressed and parsed block by block.

    Missing-value markers and boolean words follow the native CSV reader.
    Cells that only look like dates stay text, as they do natively.
    """
    import pyarrow.csv as pcsv

    read_options = pcsv.ReadOptions(block_size=TEXT_BLOCK_BYTES)
    parse_options = pcsv.ParseOptions(delimiter=",", quote_char='"')

    def open_reader(column_types: dict[str, pa.DataType]) -> Any:
        convert_options = pcsv.ConvertOptions(
            null_values=CSV_NULL_MARKERS,
            true_values=CSV_TRUE_WORDS,
            false_values=CSV_FALSE_WORDS,
            strings_can_be_null=True,
            column_types=column_types,
        )
        return pcsv.open_csv(
            _open_decompressed(path),
            read_options=read_options,
            parse_options=parse_options,
            convert_options=convert_options,
        )

    reader = open_reader({})
    temporal = {
        field.name: pa.large_string() for field in reader.schema if pa.types.is_temporal(field.type)
    }
    if temporal:
        reader.close()
        reader = open_reader(temporal)

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            yield from reader
        finally:
            reader.close()

    return _source(path, reader.schema, batches(), None)
