"""The `quarn` command: profile one file and print, save or export the result.

    quarn PATH [--json] [--html OUT] [--sample N] [--delimiter D] [--no-header]
               [--decimal {.,,}] [--encoding E] [--save OUT.qprof] [--verbose]
    quarn - ...                                    (reads delimited text from standard input)
    quarn SAVED.qprof [--json] [--html OUT]       (prints a saved profile)
    quarn merge A.qprof B.qprof ... -o C.qprof [--union]

Standard output carries only the report or the JSON, so both can be piped;
progress, notes and errors go to standard error. Exit codes: 0 on success,
2 when the input cannot be profiled or the output cannot be written (the
error is one line on stderr).
"""

import argparse
import io
import os
import sys
from collections.abc import Callable, Sequence
from typing import Any

EXIT_OK = 0
EXIT_BAD_INPUT = 2
# Row counts are signed 64-bit integers in the native core.
MAX_SAMPLE = 2**63 - 1


def _sample_size(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}") from None
    if not 0 < value <= MAX_SAMPLE:
        raise argparse.ArgumentTypeError(
            f"expected a positive integer up to {MAX_SAMPLE}, got {text!r}"
        )
    return value


def _threshold(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number in [0, 1], got {text!r}") from None
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"expected a number in [0, 1], got {text!r}")
    return value


def _output_path(text: str) -> str:
    if not text:
        raise argparse.ArgumentTypeError("expected a file name, got an empty one")
    if "\x00" in text:
        raise argparse.ArgumentTypeError("the file name contains a NUL byte")
    return text


def _delimiter(text: str) -> str:
    # A tab is hard to type on a command line: "\\t" and "tab" name it.
    return "\t" if text in ("\\t", "tab") else text


def build_parser() -> argparse.ArgumentParser:
    from quarn import __version__

    parser = argparse.ArgumentParser(
        prog="quarn",
        description="Profile a data file: per-column statistics and strong correlations.",
        epilog="Reads CSV (also .gz/.bz2/.xz/.zst), Parquet, Arrow IPC/Feather, "
        "newline-delimited JSON and Excel (.xlsx) files, FIFOs and standard input.",
    )
    parser.add_argument("path", help="the file to profile; - reads CSV from standard input")
    parser.add_argument("--json", action="store_true", help="print the profile as JSON")
    parser.add_argument(
        "--html", metavar="OUT", type=_output_path, help="also write a self-contained HTML report"
    )
    parser.add_argument(
        "--sample", metavar="N", type=_sample_size, help="profile about N rows instead of all"
    )
    parser.add_argument(
        "--save", metavar="OUT", help="also save the profile (.qprof) for quarn merge / quarn.load"
    )
    parser.add_argument(
        "--delimiter",
        metavar="D",
        type=_delimiter,
        help="the byte between fields of a CSV file (default: sniffed; '\\t' or 'tab' for a tab)",
    )
    parser.add_argument(
        "--no-header",
        action="store_true",
        help="the CSV file's first row is data (columns are named column_1, column_2, ...)",
    )
    parser.add_argument(
        "--decimal",
        choices=(".", ","),
        help="the decimal mark of the CSV file's numbers (default: sniffed; ',' needs "
        "another delimiter than ',')",
    )
    parser.add_argument(
        "--encoding",
        metavar="E",
        help="the CSV text's encoding, a Python codec name "
        "(default: a byte-order mark, else UTF-8 if valid, else Windows-1252)",
    )
    parser.add_argument(
        "--correlation-threshold",
        metavar="R",
        type=_threshold,
        default=0.7,
        help="list the numeric pairs with |r| at least R (default 0.7)",
    )
    parser.add_argument(
        "--verbose", action="store_true", help="say how the run went (threads, timings) on stderr"
    )
    parser.add_argument("--version", action="version", version=f"quarn {__version__}")
    return parser


def build_merge_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quarn merge",
        description="Merge saved profiles of consecutive parts of a data set into one.",
    )
    parser.add_argument("inputs", nargs="+", metavar="SAVED", help="saved profiles, in order")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the merged profile")
    parser.add_argument(
        "--union",
        action="store_true",
        help="combine profiles whose columns differ (absent columns count as missing)",
    )
    return parser


def _check_writable(path: str) -> None:
    if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
        raise NotADirectoryError(f"cannot write {path}: its folder does not exist")


def merge_main(argv: Sequence[str]) -> int:
    args = build_merge_parser().parse_args(argv)
    from quarn.saved_profiles import merge

    try:
        _check_writable(args.output)
        merged = merge(args.inputs, on_mismatch="union" if args.union else "error")
        merged.save(args.output)
    except Exception as error:  # a bad input or output is reported in one line
        return _fail(error)
    print(
        f"quarn: merged {len(args.inputs)} profiles ({merged.num_rows:,} rows) into {args.output}",
        file=sys.stderr,
    )
    return EXIT_OK


def _one_line(error: BaseException) -> str:
    if isinstance(error, FileNotFoundError) and error.filename is not None:
        return f"no such file: {error.filename}"
    text = " ".join(str(error).split())
    return text or type(error).__name__


def _fail(error: BaseException) -> int:
    print(f"quarn: error: {_one_line(error)}", file=sys.stderr)
    return EXIT_BAD_INPUT


def _run_summary(report: dict[str, Any]) -> str:
    if not report:
        return "no run report for this source"
    text = (
        f"{report['threads']} threads, {report['rows']:,} rows, "
        f"scan {report['scan_ms']:.1f} ms, merge {report['merge_ms']:.1f} ms"
    )
    if report.get("correlations_skipped"):
        text += "; too many columns for correlations, skipped"
    if report.get("chunks_read_again"):
        text += f"; {report['chunks_read_again']} chunk(s) read again for their column types"
    return text


def _write_output(write: Callable[[], None]) -> int:
    """Runs `write`, which prints to standard output, and reports a failed write."""
    try:
        write()
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (`quarn data.csv | head`): not an error here.
        _discard_stdout()
    except OSError as error:
        # A full disk or device (/dev/full): the output is incomplete.
        _discard_stdout()
        return _fail(OSError(f"cannot write to standard output: {error.strerror or error}"))
    return EXIT_OK


def _discard_stdout() -> None:
    # What is still buffered would fail again when Python flushes it at exit
    # and print a traceback-like note; sending it to /dev/null ends it quietly.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def main(argv: Sequence[str] | None = None) -> int:
    # pyarrow imports numpy, whose BLAS starts a thread per processor that
    # spins for a while even though the command line multiplies no matrix:
    # on two processors that took a tenth of a second of CPU from a Parquet
    # run. A setting of the user's own is kept.
    if "numpy" not in sys.modules:
        os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    arguments = list(sys.argv[1:] if argv is None else argv)
    if arguments[:1] == ["merge"]:
        return merge_main(arguments[1:])
    args = build_parser().parse_args(arguments)

    from quarn.paths import checked_path, shown_path
    from quarn.profiling import profile
    from quarn.saved_profiles import SAVED_EXTENSION, load

    if sys.stdout is None:  # Python found descriptor 1 closed at start-up
        return _fail(OSError("cannot write to standard output: it is closed"))
    # Names from the data reach the report as they are; a terminal or pipe
    # whose encoding cannot show a character gets an escape, not an error.
    if isinstance(sys.stdout, io.TextIOWrapper):
        sys.stdout.reconfigure(errors="backslashreplace")
    try:
        # "-" is standard input, read as delimited text.
        source: Any = sys.stdin.buffer if args.path == "-" else checked_path(args.path)
        if isinstance(source, str):
            if not os.path.exists(source):
                raise FileNotFoundError(2, "No such file or directory", shown_path(source))
            if os.path.isdir(source):
                raise IsADirectoryError(f"is a directory, not a file: {shown_path(source)}")
        # Checked before a long run rather than after it.
        for output in (args.html, args.save):
            if output:
                _check_writable(output)
        if isinstance(source, str) and source.lower().endswith(SAVED_EXTENSION):
            result = load(source)
            result.correlation_threshold = args.correlation_threshold
        else:
            result = profile(source, show_progress=sys.stderr.isatty(), **_text_options(args))
        if args.save:
            result.save(args.save)
            print(f"quarn: saved the profile to {args.save}", file=sys.stderr)
    except Exception as error:  # any failure to read the input is reported in one line
        return _fail(error)
    return _report(args, result)


def _text_options(args: argparse.Namespace) -> dict[str, Any]:
    return {
        "sample_size": args.sample,
        "delimiter": args.delimiter,
        "header": False if args.no_header else None,
        "decimal": args.decimal,
        "encoding": args.encoding,
        "correlation_threshold": args.correlation_threshold,
    }


def _report(args: argparse.Namespace, result: Any) -> int:
    if args.verbose:
        print(f"quarn: {_run_summary(result.run_report)}", file=sys.stderr)

    if args.html:
        try:
            result.to_html(args.html)
        except OSError as error:
            return _fail(OSError(f"cannot write {args.html}: {error.strerror or error}"))
        print(f"quarn: wrote HTML report to {args.html}", file=sys.stderr)

    if args.json:
        return _write_output(lambda: print(result.to_json()))
    return _write_output(result.print_report)
