"""Wide files of few rows cost what their cells hold, not what their columns could hold.

Peak memory is measured in a fresh interpreter (VmHWM), under an address
space limit, so a run that falls back to full-size state per column fails
quickly instead of taking the machine's memory.
"""

import os
import re
import subprocess
import sys

import pytest

import quarn

MIB = 1 << 20

PEAK_RUN = """
import resource, sys
limit = int(sys.argv[3])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
path, road, max_memory = sys.argv[1], sys.argv[2], int(sys.argv[4]) or None
import quarn
from quarn._engine import CsvRun
def status(field):
    return int(open("/proc/self/status").read().split(field)[1].split()[0]) * 1024
# What the interpreter holds before the run, for the run's own share of the peak.
before = status("VmRSS:")
if road == "engine":
    report = CsvRun(path, with_shape=True).run().report
else:
    profile = quarn.profile(path, max_memory=max_memory)
    report = profile.run_report
    assert profile.num_cols == len(profile.columns)
# The high-water mark of this process's own memory: ru_maxrss would also
# count the parent's size at the fork, which execve keeps.
print(report["rows"], status("VmHWM:"), before)
import quarn._engine
print(report, quarn._engine.__file__)
"""


def peak_bytes(path, road, max_memory=0):
    """The peak memory of a run in a fresh interpreter, and what it held before the run."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run(
        [sys.executable, "-c", PEAK_RUN, str(path), road, str(6 << 30), str(max_memory)],
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert run.returncode == 0, run.stderr[-2000:]
    counts, details = run.stdout.splitlines()
    rows, peak, before = counts.split()
    assert int(rows) == 1
    return int(peak), int(before), details


def write_wide(path, columns, names=True):
    header = ",".join(f"c{i}" for i in range(columns)) if names else "," * (columns - 1)
    path.write_text(header + "\n" + ",".join(str(i) for i in range(columns)) + "\n")


def test_run_of_200k_columns_and_one_row_stays_small(tmp_path):
    # 2 GB for a million columns, in proportion: each column keeps its fixed
    # records (about 0.5 KiB) and what its one value put in its sketches,
    # where 16 KiB of distinct-count registers and 53 KiB of shape state per
    # column once made this 18 GB.
    columns = 200_000
    path = tmp_path / "wide.csv"
    write_wide(path, columns)
    engine, _, details = peak_bytes(path, "engine")
    assert engine < 400 * MIB, details
    # quarn.profile hands back the engine's state and builds each column's
    # record when it is read: beside the engine's own peak it adds the
    # names and a slot per column (kResultBytesPerColumn, 0.5 KiB), where
    # records built for every column at once took 6 KiB a column.
    profile, _, details = peak_bytes(path, "profile")
    assert profile < engine + columns * 512, details


def test_a_wide_run_stays_within_the_memory_it_is_given(tmp_path):
    # The memory estimate must stay an upper bound of what quarn.profile
    # really uses, the profile it hands back included: given exactly the
    # estimate of a run on one thread, the run fits in it.
    path = tmp_path / "wide.csv"
    write_wide(path, 200_000)
    with pytest.raises(RuntimeError, match="needs about") as refused:
        quarn.profile(path, max_memory=MIB)
    needed = (int(re.search(r"needs about (\d+) MiB", str(refused.value)).group(1)) + 1) * MIB
    peak, before, details = peak_bytes(path, "profile", max_memory=needed)
    assert peak - before <= needed, details


def test_profile_of_unnamed_wide_file_stays_small_and_exact(tmp_path):
    # Empty names and cells: no column sees a value; then every column one.
    columns = 10_000
    empty = tmp_path / "empty.csv"
    empty.write_text("," * (columns - 1) + "\n" + "," * (columns - 1) + "\n")
    numbered = tmp_path / "numbered.csv"
    write_wide(numbered, columns, names=False)
    for path in (empty, numbered):
        # At full size per column this was over 1 GB.
        peak, _, details = peak_bytes(path, "profile")
        assert peak < 300 * MIB, details

    profile = quarn.profile(numbered)
    assert profile.num_cols == columns
    for i in (0, 1, columns // 2, columns - 1):
        column = profile.columns[i]
        assert (column.val_min, column.val_max, column.unique_approx) == (i, i, 1)
        assert [v["value"] for v in column.top_values] == [i]
    nothing = quarn.profile(empty).columns
    assert {(c.null_count, c.unique_approx) for c in nothing} == {(1, 0)}


def test_memory_limit_uses_the_file_size_for_wide_files(tmp_path):
    # Every column at its full size would need 4 GB here; the file's 0.1 MB
    # of cells bound what its columns can hold to well under 128 MB, beside
    # the 10 MB of the profile handed back.
    path = tmp_path / "wide.csv"
    write_wide(path, 20_000)
    profile = quarn.profile(path, max_memory=256 * MIB)
    assert profile.num_cols == 20_000
    assert profile.columns[-1].top_values[0]["value"] == 19_999
    with pytest.raises(RuntimeError, match="Not enough memory to profile 20000 columns"):
        quarn.profile(path, max_memory=32 * MIB)
