"""`quarn.profile`: one entry point for files and in-memory tables.

CSV files go to the native multi-threaded CSV reader untouched; delimited
text it cannot open as it is (compressed, from a pipe or standard input, or
not UTF-8) is spooled to a temporary UTF-8 file first (byte_sources.py), so
every CSV is read under the same rules. Every other source becomes a stream
of Arrow record batches for the native `ArrowProfiler`: columnar files are
read batch by batch, and
in-memory tables are exported batch by batch through the Arrow C interfaces.
"""

import contextlib
import dataclasses
import os
import stat
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from quarn._engine import ProfileState
from quarn._optional import require
from quarn.paths import checked_path, name_real_path, shown_path, utf8_path
from quarn.profile_result import Profile
from quarn.records import validated_correlation_threshold
from quarn.sample_rows import validated_sample_rows

if TYPE_CHECKING:
    from quarn.byte_sources import Encoding, Spooled

ACCEPTED_SOURCES = (
    "a path to a CSV, compressed CSV, Parquet, Arrow IPC/Feather, newline-delimited JSON "
    "or Excel (.xlsx) file; a pyarrow Table, RecordBatch or RecordBatchReader; "
    "a pandas or polars DataFrame; or an object with __arrow_c_stream__"
)

# File kinds by name ending, each with the words that say what needs pyarrow.
_FILE_KINDS: dict[str, tuple[str, ...]] = {
    # Delimited text: the delimiter is sniffed from the file, whatever its name.
    "csv": (".csv", ".tsv", ".tab", ".psv", ".txt"),
    "compressed_csv": tuple(
        text + compression
        for text in (".csv", ".tsv", ".tab", ".psv", ".txt")
        for compression in (".gz", ".bz2", ".xz", ".zst")
    ),
    "parquet": (".parquet", ".pq"),
    "arrow": (".arrow", ".feather", ".ipc", ".arrows"),
    "ndjson": (".jsonl", ".ndjson", ".json"),
    "excel": (".xlsx", ".xlsm"),
}
_READING = {
    "parquet": "Reading Parquet files",
    "arrow": "Reading Arrow IPC/Feather files",
    "ndjson": "Reading JSON files",
    "excel": "Reading Excel files",
}
# Row counts are signed 64-bit integers in the native core.
MAX_SAMPLE_SIZE = 2**63 - 1
_COMPRESSIONS = (".gz", ".bz2", ".xz", ".zst")
ACCEPTED_EXTENSIONS = ", ".join(
    ending
    for kind, endings in _FILE_KINDS.items()
    if kind != "compressed_csv"
    for ending in endings
).replace(".txt", f".txt (each also {'/'.join(_COMPRESSIONS)})", 1)


def _kind_and_ending(path: str) -> tuple[str, str]:
    lowered = path.lower()
    for kind, endings in _FILE_KINDS.items():
        for ending in endings:
            if lowered.endswith(ending):
                return kind, ending
    suffix = os.path.splitext(lowered)[1] or "(no extension)"
    raise ValueError(
        f"unsupported file type {suffix} for {path!r}; quarn reads {ACCEPTED_EXTENSIONS}"
    )


def _text_kind_and_ending(path: str) -> tuple[str, str]:
    """As `_kind_and_ending`; a FIFO (also a pipe's /dev/fd/N) is delimited text.

    A character device stays refused: /dev/zero or /dev/urandom would be
    spooled until the disk is full.
    """
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return _kind_and_ending(path)
    if stat.S_ISFIFO(mode):
        try:
            kind, ending = _kind_and_ending(path)
        except ValueError:
            return "csv", ""
        if kind not in ("csv", "compressed_csv"):
            raise ValueError(f"[quarn] Not a regular file: {shown_path(path)}")
        return kind, ending
    return _kind_and_ending(path)


def _is_byte_stream(source: Any) -> bool:
    import io

    if isinstance(source, io.TextIOBase):
        raise TypeError(
            "quarn.profile reads a stream's bytes: pass its binary form (sys.stdin.buffer)"
        )
    return isinstance(source, (io.RawIOBase, io.BufferedIOBase))


def _stream_name(stream: Any) -> str:
    if stream is getattr(sys.stdin, "buffer", None) or getattr(stream, "name", None) in (
        0,
        "<stdin>",
    ):
        return "<stdin>"
    name = getattr(stream, "name", None)
    return shown_path(name) if isinstance(name, str) else type(stream).__name__


def file_kind(path: str) -> str:
    """The kind of file `path` names, judged by its name; ValueError if unsupported."""
    return _kind_and_ending(path)[0]


def _validated_sample_size(sample_size: Any) -> int | None:
    if sample_size is None:
        return None
    if isinstance(sample_size, bool) or not isinstance(sample_size, int):
        raise TypeError(
            f"sample_size must be a positive int or None, not {type(sample_size).__name__}"
        )
    if sample_size <= 0:
        raise ValueError(f"sample_size must be a positive int, not {sample_size}")
    if sample_size > MAX_SAMPLE_SIZE:
        raise ValueError(f"sample_size must be at most {MAX_SAMPLE_SIZE}, not {sample_size}")
    return sample_size


def default_max_memory() -> int:
    """Half of the machine's physical memory, in bytes (0, no limit, when unknown)."""
    try:
        return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 2
    except (ValueError, OSError, AttributeError):
        return 0


def _validated_max_memory(max_memory: Any) -> int:
    if max_memory is None:
        return default_max_memory()
    if isinstance(max_memory, bool) or not isinstance(max_memory, int):
        raise TypeError(
            f"max_memory must be a number of bytes (int) or None, not {type(max_memory).__name__}"
        )
    if max_memory <= 0:
        raise ValueError(f"max_memory must be a positive number of bytes, not {max_memory}")
    return max_memory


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
        from quarn.memory_sources import polars_source

        return polars_source(source, name or "polars.DataFrame")
    if hasattr(source, "__arrow_c_stream__"):
        require("pyarrow", "Profiling an Arrow stream")
        from quarn.memory_sources import stream_source

        return stream_source(source, name or type(source).__name__)
    if hasattr(source, "__arrow_c_array__"):
        require("pyarrow", "Profiling an Arrow record batch")
        from quarn.memory_sources import array_source

        return array_source(source, name or type(source).__name__)
    return None


# What the caller stated of a delimited text file: delimiter, quote, header
# and decimal mark (None: sniffed).
_Dialect = tuple[str | None, str | None, bool | None, str | None]


def _validated_dialect(
    delimiter: Any, quote: Any, header: Any, decimal: Any, source: Any = None
) -> None:
    for option, value in (("delimiter", delimiter), ("quote", quote), ("decimal", decimal)):
        if value is not None and not isinstance(value, str):
            raise TypeError(
                f"{option} must be a one-character str or None, not {type(value).__name__}"
            )
    if header is not None and not isinstance(header, bool):
        raise TypeError(f"header must be True, False or None, not {type(header).__name__}")
    if decimal not in (None, ".", ","):
        raise ValueError(f"decimal must be '.', ',' or None, not {decimal!r}")
    # The engine says the same; said here, nothing is spooled or read first.
    if decimal == "," and delimiter == ",":
        where = os.fsdecode(source) if isinstance(source, (str, os.PathLike)) else "<source>"
        raise ValueError(f"[quarn] decimal ',' needs a delimiter other than ',': {where}")


def _validated_encoding(encoding: Any, path: str) -> "Encoding | None":
    if encoding is None:
        return None
    from quarn.byte_sources import given_encoding

    return given_encoding(encoding, path)


def _profile_csv(
    path: str,
    sample_size: int | None,
    show_progress: bool,
    max_memory: int,
    dialect: _Dialect,
    minimal: bool,
    sample_rows: int = 0,
    encoding: "Encoding | None" = None,
) -> Profile:
    from quarn.byte_sources import native_csv_path
    from quarn.progress import byte_progress

    shown = shown_path(path)
    with contextlib.ExitStack() as spool:
        # The spooling shows a display of its own, closed before the scan's.
        with byte_progress(f"Reading {os.path.basename(shown)}", show_progress) as update:
            readable = spool.enter_context(native_csv_path(path, shown, encoding, _counted(update)))
        result = _profile_utf8_csv(
            readable, sample_size, show_progress, max_memory, dialect, minimal, sample_rows, shown
        )
    if readable.path != path:
        result.file_path = shown
        result.file_name = os.path.basename(shown)
    return result


def _counted(update: Callable[[int, int], None]) -> Callable[[int], None]:
    """A spooling's byte counter for a progress display (the total is not known)."""
    done = 0

    def count(amount: int) -> None:
        nonlocal done
        done += amount
        update(done, 0)

    return count


def _profile_stream(
    stream: Any,
    name: str,
    sample_size: int | None,
    show_progress: bool,
    max_memory: int,
    dialect: _Dialect,
    minimal: bool,
    sample_rows: int,
    encoding: "Encoding | None",
) -> Profile:
    """Delimited text read from a binary stream (standard input, a socket, an open file)."""
    from quarn.byte_sources import spooled_text
    from quarn.progress import byte_progress

    with contextlib.ExitStack() as spool:
        with byte_progress(f"Reading {name}", show_progress) as update:
            readable = spool.enter_context(
                spooled_text(stream, name, name, None, encoding, _counted(update), True)
            )
        result = _profile_utf8_csv(
            readable, sample_size, show_progress, max_memory, dialect, minimal, sample_rows, name
        )
    result.file_path = result.file_name = name
    return result


def _profile_utf8_csv(
    readable: "Spooled",
    sample_size: int | None,
    show_progress: bool,
    max_memory: int,
    dialect: _Dialect,
    minimal: bool,
    sample_rows: int,
    shown: str,
) -> Profile:
    """The profile of the UTF-8 file `readable`; errors name the source, `shown`."""
    # The engine takes the path's own bytes (os.fsencode), so a name that is
    # not UTF-8 opens as it is, and the profile shows it with U+FFFD.
    from quarn._engine import CsvRun
    from quarn.native_run import run_csv
    from quarn.progress import byte_progress

    path = readable.path
    delimiter, quote, header, decimal = dialect
    try:
        run = CsvRun(
            path,
            sample_size=sample_size,
            max_memory=max_memory,
            delimiter=delimiter,
            quote=quote,
            header=header,
            decimal=decimal,
            encoding=readable.encoding.name,
            with_shape=not minimal,
            # A spooled copy is profiled under the source's name, which is
            # also what a saved profile keeps.
            shown_path=shown if path != shown else None,
        )
        label = f"Profiling {os.path.basename(shown)}"
        with byte_progress(label, show_progress) as on_progress:
            state = run_csv(run, on_progress)
        result = Profile(state)
    except Exception as error:
        if path != shown:
            # A spooled file: the temporary name means nothing to the user.
            name_real_path(error, path, shown)
        raise
    if result.duplicate_rows is not None and result.dialect is not None:
        from quarn.duplicate_examples import fill_csv_examples

        # As with sample rows below: a file gone after the run leaves the
        # counts without their records.
        with contextlib.suppress(OSError):
            fill_csv_examples(
                result.duplicate_rows,
                result._duplicate_locators,
                path,
                result.dialect,
                len(result.columns),
            )
    if sample_rows and result.dialect is not None:
        from quarn.sample_rows import csv_sample_rows

        # The names straight from the engine: reading them from the column
        # records would build every record of a wide file.
        names = state.column_names
        try:
            result.sample_rows = csv_sample_rows(
                path, result.dialect, names, sample_rows, sample_rows
            )
        except OSError:
            # The profile stands on its own: a file that went away after the
            # run leaves the report without sample rows, not without a profile.
            result.sample_rows = None
    return result


def profile_file_state(path: str, csv_threads: int = 0, minimal: bool = False) -> Any:
    """The engine state of one file, without progress display (for runs of many files).

    `minimal` drops the column shapes, as `quarn.profile(..., minimal=True)` does.
    """
    kind = file_kind(path)
    if kind in ("csv", "compressed_csv"):
        from quarn._engine import CsvRun
        from quarn.byte_sources import native_csv_path

        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)
        with native_csv_path(path, shown_path(path), None) as readable:
            shown = shown_path(path) if readable.path != path else None
            run = CsvRun(
                readable.path,
                threads=csv_threads,
                with_shape=not minimal,
                shown_path=shown,
                encoding=readable.encoding.name,
            )
            return run.run()
    from quarn.arrow_feed import profile_batches

    return profile_batches(_file_batch_source(path, kind), with_shape=not minimal)


def _names_many_files(source: Any) -> bool:
    if isinstance(source, (list, tuple)):
        return bool(source) and all(isinstance(path, (str, os.PathLike)) for path in source)
    if isinstance(source, (str, os.PathLike)):
        path = os.fsdecode(source)
        from quarn.many_files import is_pattern

        return os.path.isdir(path) or (is_pattern(path) and not os.path.exists(path))
    return False


def _profile_many(source: Any, sample_size: int | None, on_mismatch: str, minimal: bool) -> Profile:
    from quarn.many_files import expand_paths, profile_files

    if sample_size is not None:
        raise ValueError("sample_size applies to one source; profile several files without it")
    paths = expand_paths(source)

    # Every file gets the same `minimal`: a merge keeps a shape only when all
    # its parts have one, so one full file among minimal ones would be wasted.
    def profile_one(path: str, csv_threads: int) -> ProfileState:
        state: ProfileState = profile_file_state(path, csv_threads, minimal)
        return state

    return Profile(profile_files(paths, profile_one, on_mismatch))


def profile(
    source: Any,
    *,
    sample_size: int | None = None,
    show_progress: bool = False,
    name: str | None = None,
    max_memory: int | None = None,
    on_mismatch: str = "error",
    delimiter: str | None = None,
    quote: str | None = '"',
    header: bool | None = None,
    minimal: bool = False,
    correlation_threshold: float = 0.7,
    sample_rows: int = 5,
    encoding: str | None = None,
    decimal: str | None = None,
) -> Profile:
    """Profile a data set: every column's statistics and the strong correlations.

    `source` is a path (str or os.PathLike) to a CSV, compressed CSV
    (.csv.gz/.bz2/.xz/.zst, also .tsv/.tab/.psv/.txt), a FIFO, Parquet,
    Arrow IPC/Feather, newline-delimited JSON or Excel (.xlsx) file, or an
    in-memory pyarrow Table, RecordBatch or RecordBatchReader, pandas or
    polars DataFrame, or any object with the Arrow PyCapsule stream
    interface (`__arrow_c_stream__`), or a binary
    stream of delimited text such as `sys.stdin.buffer`.

    `sample_size` profiles about that many rows instead of all: for CSV files
    the native reader takes them from many evenly spaced parts of the file
    (the same rows whatever the number of cores), for other sources it takes
    the first rows. The profile's counts are those of the rows profiled;
    `rows_in_source` gives the source's row count where it is known or
    estimated. `show_progress` draws a progress display on
    standard error while batches arrive. `name` labels an in-memory source in
    the profile (file paths name themselves). `max_memory` bounds what the
    run may hold, in bytes (default: half of the physical memory): a very
    wide source uses fewer threads, and one that cannot fit at all fails with
    a clear error before anything large is allocated. `minimal=True` keeps
    only the moments and counts: no kind, quantiles, histogram, top values or
    value counts (those fields are None), for a faster run; it applies to
    every file of several and to a Dask DataFrame alike.

    `correlation_threshold` (a float in [0, 1], default 0.7) decides which
    numeric pairs `Profile.correlations` lists: those with |r| at least that;
    `Profile.correlation_matrix()` has every pair. `sample_rows` (default 5)
    keeps that many of the source's first records and as many from further
    on, as text, for the reports (`Profile.sample_rows`); 0 keeps none.

    Several files: a list of paths, a directory (every file of a kind quarn
    reads, in all its subfolders) or a glob pattern ("data/*.parquet").
    Each file is profiled in parallel and the profiles are merged in sorted
    path order; files whose columns differ raise ValueError naming the
    columns, or are combined with `on_mismatch="union"` (see `quarn.merge`).
    A Dask DataFrame is profiled on its cluster (see `quarn.dask.profile`).

    For CSV and other delimited text files, `delimiter` (one byte) and
    `header` (whether the first record names the columns) are sniffed from
    the file's first 64 KiB unless given, and `quote=None` sniffs the quote
    byte too. A quoted field may hold delimiters, doubled quotes and line
    breaks; a UTF-8 byte-order mark is dropped. `Profile.dialect` records
    what was used, and `Profile.ragged_rows` counts records with too few or
    too many fields.

    `decimal` is the decimal mark of the numbers in delimited text: "." or
    ",". By default it is "," when the file's delimiter is not "," and the
    first 64 KiB hold a column of numbers written with a decimal comma
    ("3,75") and no number written with a decimal point. With a decimal
    comma, a point is never a decimal mark and thousands separators are not
    read ("1.234,5" is text). `decimal=","` with `delimiter=","` is a
    ValueError. `Profile.dialect["decimal"]` records it.

    `encoding` (a Python codec name) says how delimited text is encoded;
    by default a UTF-8 or UTF-16 byte-order mark names it, valid UTF-8 is
    UTF-8 and anything else is read as Windows-1252. Bytes that do not
    decode in a given encoding raise ValueError with their offset.
    `Profile.dialect["encoding"]` records it. Compressed text, pipes, FIFOs,
    standard input and text not in UTF-8 are spooled to a temporary UTF-8
    file ($QUARN_TMPDIR, else the system's temporary folder) while they are
    profiled; text lengths count the bytes of the UTF-8 form.

    Example::

        import quarn
        p = quarn.profile("data.parquet")
        print(p)
    """
    sample_size = _validated_sample_size(sample_size)
    threshold = validated_correlation_threshold(correlation_threshold)
    sample_rows = validated_sample_rows(sample_rows)
    result = _profile_source(
        source,
        sample_size,
        show_progress,
        name,
        max_memory,
        on_mismatch,
        (delimiter, quote, header, decimal),
        minimal,
        sample_rows,
        encoding,
    )
    result.correlation_threshold = threshold
    return result


def _profile_source(
    source: Any,
    sample_size: int | None,
    show_progress: bool,
    name: str | None,
    max_memory: int | None,
    on_mismatch: str,
    dialect: _Dialect,
    minimal: bool,
    sample_rows: int,
    encoding_name: str | None = None,
) -> Profile:
    delimiter, quote, header, decimal = dialect
    memory_limit = _validated_max_memory(max_memory)
    _validated_dialect(delimiter, quote, header, decimal, source)
    from quarn.saved_profiles import validated_on_mismatch

    on_mismatch = validated_on_mismatch(on_mismatch)
    if _names_many_files(source):
        if encoding_name is not None:
            raise ValueError("encoding applies to one source; profile several files without it")
        return _profile_many(source, sample_size, on_mismatch, minimal)
    if is_instance_of(source, "dask.dataframe", "DataFrame"):
        from quarn.dask import profile as dask_profile

        if sample_size is not None:
            raise ValueError("sample_size is not supported for a Dask DataFrame")
        return dask_profile(source, on_mismatch=on_mismatch, name=name, minimal=minimal)
    if isinstance(source, (str, os.PathLike)):
        path = checked_path(source)
        encoding = _validated_encoding(encoding_name, shown_path(path))
        kind, ending = _text_kind_and_ending(path)
        if kind in ("csv", "compressed_csv"):
            return _profile_csv(
                path,
                sample_size,
                show_progress,
                memory_limit,
                (delimiter, quote, header, decimal),
                minimal,
                sample_rows,
                encoding,
            )
        if encoding is not None:
            raise ValueError(
                f"[quarn] encoding applies to delimited text files: {shown_path(path)}"
            )
        with utf8_path(path, ending) as openable:
            result = _profile_batch_source(
                _file_batch_source(openable, kind),
                sample_size,
                show_progress,
                memory_limit,
                minimal,
                sample_rows,
            )
        if openable != path:
            result.file_path = shown_path(path)
            result.file_name = os.path.basename(result.file_path)
        return result

    if _is_byte_stream(source):
        stream_name = name or _stream_name(source)
        return _profile_stream(
            source,
            stream_name,
            sample_size,
            show_progress,
            memory_limit,
            (delimiter, quote, header, decimal),
            minimal,
            sample_rows,
            _validated_encoding(encoding_name, stream_name),
        )
    if encoding_name is not None:
        raise ValueError("encoding applies to delimited text: a file or a binary stream")
    batch_source = (
        None if isinstance(source, (bytes, bytearray)) else _memory_batch_source(source, name)
    )
    if batch_source is None:
        # bytes could be a file's name or its contents: a path held as bytes
        # goes in through os.fsdecode, which keeps every byte of the name.
        hint = (
            "; for a file name held as bytes pass os.fsdecode(name)"
            if isinstance(source, bytes)
            else ""
        )
        raise TypeError(
            f"cannot profile an object of type {type(source).__name__}; "
            f"quarn.profile accepts {ACCEPTED_SOURCES}{hint}"
        )
    return _profile_batch_source(
        batch_source, sample_size, show_progress, memory_limit, minimal, sample_rows
    )


def _profile_batch_source(
    batch_source: Any,
    sample_size: int | None,
    show_progress: bool,
    max_memory: int,
    minimal: bool = False,
    sample_rows: int = 0,
) -> Profile:
    from quarn.arrow_feed import profile_batches
    from quarn.progress import batch_progress

    # Batches held in a list are in memory already (a Table, a RecordBatch):
    # the records of the duplicate examples are taken from them afterwards.
    # Streamed batches are not kept (duplicate_examples.py).
    held = batch_source.batches if isinstance(batch_source.batches, (list, tuple)) else None
    sampler = None
    if sample_rows:
        from quarn.sample_rows import BatchSampler

        sampler = BatchSampler(sample_rows, sample_rows, sample_size)
        batch_source = dataclasses.replace(
            batch_source, batches=sampler.watch(batch_source.batches)
        )

    expected = batch_source.total_rows
    if sample_size is not None and expected is not None:
        expected = min(expected, sample_size)
    with batch_progress(f"Profiling {batch_source.file_name}", expected, show_progress) as on_rows:
        state = profile_batches(batch_source, sample_size, on_rows, max_memory, not minimal)
    result = Profile(state)
    if held is not None and result.duplicate_rows is not None:
        from quarn.duplicate_examples import fill_batch_examples

        fill_batch_examples(result.duplicate_rows, result._duplicate_locators, held)
    if sampler is not None:
        result.sample_rows = sampler.result()
    return result
