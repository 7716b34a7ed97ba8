"""`quarn.profile`: one entry point for files and in-memory tables.

CSV files go to the native multi-threaded CSV reader untouched. Every other
source becomes a stream of Arrow record batches for the native
`ArrowProfiler`: columnar and compressed files are read batch by batch, and
in-memory tables are exported batch by batch through the Arrow C interfaces.
"""

import os
import stat
import sys
from collections.abc import Callable
from typing import Any

from quarn._optional import require
from quarn.profile_result import Profile

ACCEPTED_SOURCES = (
    "a path to a CSV, compressed CSV, Parquet, Arrow IPC/Feather, newline-delimited JSON "
    "or Excel (.xlsx) file; a pyarrow Table, RecordBatch or RecordBatchReader; "
    "a pandas or polars DataFrame; or an object with __arrow_c_stream__"
)

# File kinds by name ending, each with the words that say what needs pyarrow.
_FILE_KINDS: dict[str, tuple[str, ...]] = {
    "csv": (".csv",),
    "compressed_csv": (".csv.gz", ".csv.bz2", ".csv.xz", ".csv.zst"),
    "parquet": (".parquet", ".pq"),
    "arrow": (".arrow", ".feather", ".ipc", ".arrows"),
    "ndjson": (".jsonl", ".ndjson", ".json"),
    "excel": (".xlsx", ".xlsm"),
}
_READING = {
    "compressed_csv": "Reading compressed CSV files",
    "parquet": "Reading Parquet files",
    "arrow": "Reading Arrow IPC/Feather files",
    "ndjson": "Reading JSON files",
    "excel": "Reading Excel files",
}
ACCEPTED_EXTENSIONS = ", ".join(ending for endings in _FILE_KINDS.values() for ending in endings)


def file_kind(path: str) -> str:
    """The kind of file `path` names, judged by its name; ValueError if unsupported."""
    lowered = path.lower()
    for kind, endings in _FILE_KINDS.items():
        if lowered.endswith(endings):
            return kind
    suffix = os.path.splitext(lowered)[1] or "(no extension)"
    raise ValueError(
        f"unsupported file type {suffix} for {path!r}; quarn reads {ACCEPTED_EXTENSIONS}"
    )


def _validated_sample_size(sample_size: Any) -> int | None:
    if sample_size is None:
        return None
    if isinstance(sample_size, bool) or not isinstance(sample_size, int):
        raise TypeError(
            f"sample_size must be a positive int or None, not {type(sample_size).__name__}"
        )
    if sample_size <= 0:
        raise ValueError(f"sample_size must be a positive int, not {sample_size}")
    return sample_size


def _file_batch_source(path: str, kind: str) -> Any:
    require("pyarrow", _READING[kind])
    # Looked at before any reader opens it: opening a FIFO without a writer
    # (or reading a terminal) would wait forever, and a directory or device
    # holds no table.
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise FileNotFoundError(2, "No such file or directory", path) from None
    if not stat.S_ISREG(mode):
        raise ValueError(f"[quarn] Not a regular file: {path}")
    if kind == "excel":
        from quarn.excel_source import excel_source

        return excel_source(path)
    from quarn import file_sources

    readers: dict[str, Callable[[str], Any]] = {
        "compressed_csv": file_sources.compressed_csv_source,
        "parquet": file_sources.parquet_source,
        "arrow": file_sources.arrow_ipc_source,
        "ndjson": file_sources.ndjson_source,
    }
    return readers[kind](path)


def is_instance_of(obj: Any, module: str, *names: str) -> bool:
    """Whether `obj` is an instance of one of the classes `names` of `module`.

    Only a module the caller has already imported is consulted (an object
    cannot be a pandas DataFrame unless pandas is loaded), so recognising a
    source never imports anything.
    """
    loaded = sys.modules.get(module)
    if loaded is None:
        return False
    classes = [getattr(loaded, name, None) for name in names]
    return any(isinstance(cls, type) and isinstance(obj, cls) for cls in classes)


def _memory_batch_source(source: Any, name: str | None) -> Any:
    """The batch source for an in-memory table; None if `source` is not one."""
    if is_instance_of(source, "pyarrow", "Table", "RecordBatch", "RecordBatchReader"):
        from quarn.memory_sources import arrow_object_source

        return arrow_object_source(source, name or f"pyarrow.{type(source).__name__}")
    if is_instance_of(source, "pandas", "DataFrame"):
        require("pyarrow", "Profiling a pandas DataFrame")
        from quarn.memory_sources import pandas_source

        return pandas_source(source, name or "pandas.DataFrame")
    if is_instance_of(source, "polars", "DataFrame"):
        require("pyarrow", "Profiling a polars DataFrame")
        from quarn.memory_sources import stream_source

        return stream_source(source, name or "polars.DataFrame", source.height)
    if hasattr(source, "__arrow_c_stream__"):
        require("pyarrow", "Profiling an Arrow stream")
        from quarn.memory_sources import stream_source

        return stream_source(source, name or type(source).__name__)
    if hasattr(source, "__arrow_c_array__"):
        require("pyarrow", "Profiling an Arrow record batch")
        from quarn.memory_sources import array_source

        return array_source(source, name or type(source).__name__)
    return None


def _profile_csv(
    source: str | os.PathLike[str], path: str, sample_size: int | None, show_progress: bool
) -> Profile:
    from quarn._engine import CsvRun
    from quarn.native_run import run_csv
    from quarn.progress import byte_progress

    run = CsvRun(os.fspath(source), sample_size=sample_size)
    with byte_progress(f"Profiling {os.path.basename(path)}", show_progress) as on_progress:
        return Profile(run_csv(run, on_progress))


def profile(
    source: Any,
    *,
    sample_size: int | None = None,
    show_progress: bool = False,
    name: str | None = None,
) -> Profile:
    """Profile a data set: every column's statistics and the strong correlations.

    `source` is a path (str or os.PathLike) to a CSV, compressed CSV
    (.csv.gz/.bz2/.xz/.zst), Parquet, Arrow IPC/Feather, newline-delimited
    JSON or Excel (.xlsx) file, or an in-memory pyarrow Table, RecordBatch or
    RecordBatchReader, pandas or polars DataFrame, or any object with the
    Arrow PyCapsule stream interface (`__arrow_c_stream__`).

    `sample_size` profiles about that many rows instead of all: for CSV files
    the native reader takes them from many evenly spaced parts of the file
    (the same rows whatever the number of cores), for other sources it takes
    the first rows. The profile's counts are those of the rows profiled;
    `rows_in_source` gives the source's row count where it is known or
    estimated. `show_progress` draws a progress display on
    standard error while batches arrive. `name` labels an in-memory source in
    the profile (file paths name themselves).

    Example::

        import quarn
        p = quarn.profile("data.parquet")
        print(p)
    """
    sample_size = _validated_sample_size(sample_size)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        kind = file_kind(path)
        if kind == "csv":
            return _profile_csv(source, path, sample_size, show_progress)
        batch_source = _file_batch_source(path, kind)
    else:
        batch_source = (
            None if isinstance(source, (bytes, bytearray)) else _memory_batch_source(source, name)
        )
        if batch_source is None:
            raise TypeError(
                f"cannot profile an object of type {type(source).__name__}; "
                f"quarn.profile accepts {ACCEPTED_SOURCES}"
            )

    from quarn.arrow_feed import profile_batches
    from quarn.progress import batch_progress

    expected = batch_source.total_rows
    if sample_size is not None and expected is not None:
        expected = min(expected, sample_size)
    with batch_progress(f"Profiling {batch_source.file_name}", expected, show_progress) as on_rows:
        return Profile(profile_batches(batch_source, sample_size, on_rows))
