"""The `quarn` command line, run as a user would run it."""

import io
import json
import os
import pathlib
import shlex
import subprocess
import sys

import package_data as data
import pytest

import quarn


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cli")
    columns = data.generate_columns(400)
    binary = folder / "binary.csv"
    binary.write_bytes(b"a,b\n1,\x002\n")
    (folder / "folder.csv").mkdir()
    return {
        "csv": data.write_csv(folder / "people.csv", columns),
        "parquet": data.write_parquet(folder / "people.parquet", columns),
        "binary": binary,
        "folder": folder / "folder.csv",
        "txt": data.write_csv(folder / "notes.dat", columns),
        "missing": folder / "missing.csv",
    }


def run(*args, command=(sys.executable, "-m", "quarn")):
    return subprocess.run([*command, *map(str, args)], capture_output=True, text=True, timeout=60)


def test_json_on_stdout_is_pure_json_and_pipes(files):
    pipeline = (
        f"{shlex.quote(sys.executable)} -m quarn {shlex.quote(str(files['csv']))} --json"
        f" | {shlex.quote(sys.executable)} -m json.tool"
    )
    piped = subprocess.run(
        ["bash", "-o", "pipefail", "-c", pipeline], capture_output=True, text=True, timeout=60
    )
    assert piped.returncode == 0, piped.stderr
    assert "[quarn info]" not in piped.stderr + piped.stdout  # the engine prints nothing
    expected = quarn.profile(files["csv"]).to_dict()
    printed = json.loads(piped.stdout)
    assert printed.pop("scan_time_ms") > 0
    expected.pop("scan_time_ms")
    assert printed == expected


@pytest.mark.parametrize("kind", ["csv", "parquet"])
def test_report_on_stdout_is_the_plain_text_report(kind, files):
    result = run(files[kind])
    assert result.returncode == 0, result.stderr
    expected = str(quarn.profile(files[kind])).splitlines()
    printed = result.stdout.splitlines()
    # The data-set line carries the measured scan time, which differs per run.
    assert printed[0] == expected[0] and printed[2:] == expected[2:]
    assert printed[1].startswith("400 rows x 7 columns")


def test_html_and_sample_options(files, tmp_path):
    out = tmp_path / "report.html"
    result = run(files["parquet"], "--html", out, "--sample", "123", "--json")
    assert result.returncode == 0, result.stderr
    assert result.stderr == f"quarn: wrote HTML report to {out}\n"
    printed = json.loads(result.stdout)
    assert (printed["num_rows"], printed["is_sampled"]) == (123, True)
    page = out.read_text(encoding="utf-8")
    assert page.startswith("<!DOCTYPE html>") and "people.parquet" in page


def test_correlation_threshold_option_lists_the_pairs_from_there(files):
    result = run(files["csv"], "--correlation-threshold", "0", "--json")
    assert result.returncode == 0, result.stderr
    printed = json.loads(result.stdout)
    expected = quarn.profile(files["csv"], correlation_threshold=0.0)
    assert printed["correlation_threshold"] == 0.0
    assert len(printed["correlations"]) == len(expected.correlations) > 1


@pytest.mark.parametrize(
    ("kind", "extra", "error"),
    [
        ("missing", (), "quarn: error: no such file: {path}"),
        ("folder", (), "quarn: error: is a directory, not a file: {path}"),
        (
            "txt",
            (),
            "quarn: error: unsupported file type .dat for '{path}'; quarn reads .csv, .tsv,",
        ),
        (
            "binary",
            (),
            "quarn: error: File appears to be binary (contains NULL bytes), not CSV: {path}",
        ),
        (
            "csv",
            ("--html", "/nonexistent-dir/r.html"),
            "quarn: error: cannot write /nonexistent-dir/r.html: its folder does not exist",
        ),
    ],
)
def test_bad_input_exits_2_with_one_line(kind, extra, error, files):
    result = run(files[kind], *extra)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.count("\n") == 1
    assert result.stderr.startswith(error.format(path=files[kind]))


@pytest.mark.parametrize(
    "arguments",
    [
        (),
        ("x.csv", "--sample", "0"),
        ("x.csv", "--nope"),
        ("x.csv", "--sample", "99999999999999999999999"),
        ("x.csv", "--sample", str(2**63)),
        ("x.csv", "--html", ""),
        ("x.csv", "--correlation-threshold", "1.5"),
        ("x.csv", "--correlation-threshold", "strong"),
    ],
)
def test_usage_errors_exit_2(arguments):
    result = run(*arguments)
    assert result.returncode == 2
    assert result.stderr.startswith("usage: quarn")
    assert "Traceback" not in result.stderr
    # The usage (which argparse may wrap) and then one error line.
    assert [line.startswith("quarn: error:") for line in result.stderr.splitlines()][-2:] == [
        False,
        True,
    ]


def test_a_latin1_header_reaches_every_output(tmp_path):
    # Column names that are not UTF-8, in a file read as UTF-8, show with
    # U+FFFD in the text report, the JSON and the HTML page.
    path = tmp_path / "latin1.csv"
    path.write_bytes(b"caf\xe9,b\n1,2\n2,5\n3,4\n")
    page = tmp_path / "report.html"
    text = run(path, "--html", page, "--encoding", "utf-8")
    as_json = run(path, "--json", "--encoding", "utf-8")
    assert (text.returncode, as_json.returncode) == (0, 0), text.stderr + as_json.stderr
    assert "caf\ufffd" in text.stdout
    assert json.loads(as_json.stdout)["columns"][0]["name"] == "caf\ufffd"
    assert "caf\ufffd" in page.read_text(encoding="utf-8")
    # A terminal that cannot show U+FFFD gets an escape, not a traceback.
    narrow = subprocess.run(
        [sys.executable, "-m", "quarn", str(path), "--encoding", "utf-8"],
        capture_output=True,
        timeout=60,
        env={**os.environ, "PYTHONIOENCODING": "ascii"},
    )
    assert narrow.returncode == 0, narrow.stderr
    assert b"caf\\ufffd" in narrow.stdout


def test_a_path_that_is_not_utf8_is_profiled(tmp_path):
    folder = os.fsencode(tmp_path)
    odd = folder + b"/caf\xe9.csv"
    with open(odd, "wb") as out:
        out.write(b"a,b\n1,2\n3,4\n")
    result = subprocess.run(
        [sys.executable.encode(), b"-m", b"quarn", odd, b"--json"], capture_output=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    printed = json.loads(result.stdout)
    assert (printed["num_rows"], printed["file_name"]) == (2, "caf\ufffd.csv")
    missing = subprocess.run(
        [sys.executable.encode(), b"-m", b"quarn", folder + b"/gone\xe9.csv"],
        capture_output=True,
        timeout=60,
    )
    assert missing.returncode == 2
    assert missing.stderr == f"quarn: error: no such file: {tmp_path}/gone\ufffd.csv\n".encode()


def test_a_nul_byte_in_the_path_is_one_line_error(files, capsys):
    from quarn.cli import main

    assert main([f"{files['csv']}\x00.csv"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert (
        captured.err == f"quarn: error: [quarn] Path contains a NUL byte: {files['csv']}\\x00.csv\n"
    )


@pytest.mark.parametrize(
    ("redirect", "message"),
    [
        ("> /dev/full", "quarn: error: cannot write to standard output: No space left on device"),
        (">&-", "quarn: error: cannot write to standard output: it is closed"),
    ],
    ids=["full", "closed"],
)
@pytest.mark.parametrize("option", ["", "--json"])
def test_a_failing_standard_output_is_one_line_error(redirect, message, option, files):
    path = shlex.quote(str(files["csv"]))
    command = f"{shlex.quote(sys.executable)} -m quarn {path} {option} {redirect}"
    result = subprocess.run(["bash", "-c", command], capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    errors = [line for line in result.stderr.splitlines() if not line.startswith("[quarn info]")]
    assert errors == [message]


def test_installed_console_script(files):
    script = pathlib.Path(sys.executable).parent / "quarn"
    assert script.exists(), "the quarn console script is not installed"
    result = run(files["csv"], "--json", command=(str(script),))
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["num_rows"] == 400
    version = run("--version", command=(str(script),))
    assert version.stdout == f"quarn {quarn.__version__}\n"


def test_progress_shows_rows_as_batches_arrive():
    from rich.console import Console

    from quarn.progress import batch_progress

    console = Console(file=io.StringIO(), force_terminal=True, width=80)
    with batch_progress("Profiling big.parquet", 300_000, True, console) as advance:
        advance(100_000)
        advance(200_000)
    shown = console.file.getvalue()
    assert "Profiling big.parquet" in shown
    assert "300000/300000" in shown
