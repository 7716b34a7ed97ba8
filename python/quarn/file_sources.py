"""Columnar and JSON files read batch by batch with pyarrow.

Compressed CSV files are not read here: they are spooled to the native CSV
reader (byte_sources.py), which reads every CSV under the same rules.

Every reader here streams: it holds one batch (or one block of the file) at a
time, so memory stays bounded whatever the file's size.
"""

import os
import shutil
import tempfile
from collections.abc import Iterator
from typing import Any

import pyarrow as pa

from quarn.arrow_feed import BatchSource
from quarn.byte_sources import (
    SNIFF_BYTES,
    Encoding,
    copy_transcoded,
    sniffed_encoding,
    spool_folder,
)

BATCH_ROWS = 65_536
# Streaming text readers infer column types from their first block; a large
# block makes that inference see more of the file.
TEXT_BLOCK_BYTES = 16 << 20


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
    # one row group at a time bounds memory by the largest row group. Each
    # column's pages are read through a 1 MiB buffer rather than whole:
    # a 5M-row file then peaked 64 MiB lower (and a minimal profile 70 MiB
    # lower), its fresh pages no longer faulting in ahead of the decoder.
    parquet_file = pq.ParquetFile(path, pre_buffer=False, buffer_size=1 << 20)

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


def _utf8_copy(path: str, head: bytes, encoding: Encoding) -> str:
    """The file transcoded to UTF-8 in a private temporary folder (the caller removes it)."""
    folder = tempfile.mkdtemp(prefix="quarn-", dir=spool_folder())
    copy = os.path.join(folder, os.path.basename(path))
    try:
        with open(path, "rb") as source, open(copy, "wb") as out:
            source.seek(len(head))
            copy_transcoded(source, head, encoding, out, path, lambda amount: None)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return copy


def _not_utf8(error: Exception, path: str) -> Exception:
    if "UTF8" in str(error) or "UTF-8" in str(error):
        return ValueError(f"[quarn] Bytes that are not UTF-8 in a JSON file: {path}")
    return error


def ndjson_source(path: str) -> BatchSource:
    """Newline-delimited JSON: one object per line, one column per key.

    JSON text is UTF-8. A file whose first 64 KiB are not (a UTF-16 one with
    its byte-order mark, or a single-byte one, read as Windows-1252 as a CSV
    file would be) is transcoded to a temporary UTF-8 copy first; bytes that
    are not UTF-8 further on in a UTF-8 file are a ValueError naming it.
    """
    import pyarrow.json as pj

    with open(path, "rb") as probe:
        head = probe.read(SNIFF_BYTES)
    if head.lstrip().startswith(b"["):
        raise ValueError(
            f"{path} holds a JSON array; quarn reads newline-delimited JSON (one object per line)"
        )
    encoding = sniffed_encoding(head, complete=len(head) < SNIFF_BYTES)
    read_path = path
    if encoding.codec != "utf-8":
        read_path = _utf8_copy(path, head, encoding)
    read_options = pj.ReadOptions(block_size=TEXT_BLOCK_BYTES)
    try:
        if not hasattr(pj, "open_json"):  # pyarrow before 19 cannot stream JSON
            table = pj.read_json(read_path, read_options=read_options)
            return _source(path, table.schema, table.to_batches(BATCH_ROWS), table.num_rows)
        reader = pj.open_json(read_path, read_options=read_options)
    except pa.ArrowInvalid as error:
        raise _not_utf8(error, path) from None
    finally:
        # The reader holds the copy open; its name is no longer needed.
        if read_path != path:
            shutil.rmtree(os.path.dirname(read_path), ignore_errors=True)

    def batches() -> Iterator[pa.RecordBatch]:
        try:
            yield from reader
        except pa.ArrowInvalid as error:
            raise _not_utf8(error, path) from None
        finally:
            reader.close()

    return _source(path, reader.schema, batches(), None)
