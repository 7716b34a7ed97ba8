"""Small helpers for tests that profile CSV files written on the spot."""

import re
from pathlib import Path

import kevrola_core
from quarn.records import DATASET_FIELDS

# Every spelling the CSV reader takes for a missing cell.
NULL_MARKERS = [
    *["", "?", "NA", "N/A", "#N/A"],
    *["nan", "NaN", "NAN", "nAn"],
    *["null", "NULL", "None", "none"],
]

TIMING_LINE = re.compile(
    r"\[quarn info\] Profiler timing: (\d+) threads processed chunks in \d+\.\d ms"
    r" \| Merge took \d+\.\d ms\n"
)


def write_csv(path: Path, header: list[str], rows: list[list[str]], line_end: str = "\n") -> Path:
    """Writes the cells exactly as given (no quoting added), one line per row."""
    lines = [",".join(header)] + [",".join(row) for row in rows]
    path.write_bytes((line_end.join(lines) + line_end).encode())
    return path


def profile_and_output(capfd, *args, **kwargs):
    """Profiles and returns the profile with what it printed to stdout."""
    capfd.readouterr()
    result = kevrola_core.profile(*args, **kwargs)
    return result, capfd.readouterr().out


def thread_count(printed: str) -> int:
    """The number of chunks a run used, as its timing line reports it."""
    match = TIMING_LINE.search(printed)
    assert match, printed
    return int(match.group(1))


PROFILE_FIELDS = [name for name in DATASET_FIELDS if name != "scan_time_ms"]


def profile_as_dict(p) -> dict:
    """Everything a profile holds except the measured time, as plain values."""
    columns = [
        {name: getattr(c, name) for name in dir(c) if not name.startswith("_")} for c in p.columns
    ]
    correlations = [(c.col_a, c.col_b, c.r, c.direction, c.strength) for c in p.correlations]
    fields = {name: getattr(p, name) for name in PROFILE_FIELDS}
    return {"fields": fields, "columns": columns, "correlations": correlations}
