"""quarn's engine runs: the interpreter lock is free, Ctrl-C stops a scan, progress counts bytes."""

import os
import re
import signal
import subprocess
import sys
import threading
import time

import pyarrow as pa
import pytest

import quarn
from quarn._engine import CsvRun
from quarn.native_run import run_csv


@pytest.fixture(scope="module")
def slow_csv(tmp_path_factory):
    """A file that takes one thread a good fraction of a second to profile."""
    path = tmp_path_factory.mktemp("engine") / "wide.csv"
    header = ",".join(f"c{i}" for i in range(20)) + "\n"
    row = ",".join(f"{1.25 + i * 0.5}" for i in range(20)) + "\n"
    path.write_text(header + row * 1_200_000)
    return path


def open_descriptors_on(path):
    fd_dir = f"/proc/{os.getpid()}/fd"
    found = []
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == str(path):
                found.append(fd)
        except OSError:
            pass
    return found


def test_scan_runs_without_the_interpreter_lock(slow_csv):
    run = CsvRun(str(slow_csv), threads=1)
    worker = threading.Thread(target=run.run)
    worker.start()
    # Wait until the scan is under way, then count how far Python gets.
    while run.progress()[0] == 0 and worker.is_alive():
        time.sleep(0.001)
    loops = 0
    deadline = time.monotonic() + 0.1
    while time.monotonic() < deadline:
        loops += 1
    still_scanning = worker.is_alive()
    worker.join()
    assert still_scanning, "the file was too small to observe the scan"
    assert loops > 10_000


def test_ctrl_c_stops_the_scan_promptly_and_leaves_nothing_behind(slow_csv):
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    # The interpreter's own handler, whatever an earlier test or library set.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.15, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            try:
                run_csv(CsvRun(str(slow_csv), threads=1))
            finally:
                raised = time.monotonic()
    finally:
        # A scan that ends first must not leave the signal to hit a later test.
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)
    assert sent, "the scan ended before the interrupt"
    assert raised - sent[0] < 0.2
    assert not [t for t in threading.enumerate() if t.name == "quarn-scan"]
    assert open_descriptors_on(slow_csv) == []


def test_progress_counts_every_byte_once(slow_csv):
    seen = []
    state = run_csv(
        CsvRun(str(slow_csv), threads=3), lambda done, total: seen.append((done, total))
    )
    size = slow_csv.stat().st_size
    assert state.report["threads"] == 3
    assert seen[-1] == (size, size)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no processor affinity here")
def test_threads_follow_the_processors_the_process_may_use(slow_csv):
    # A process pinned to some processors (taskset, a container's cpuset)
    # starts one worker per processor it may use, not per processor the
    # machine has.
    usable = sorted(os.sched_getaffinity(0))
    script = (
        "import os, sys, pyarrow as pa, quarn\n"
        "os.sched_setaffinity(0, [int(c) for c in sys.argv[2:]])\n"
        "csv = quarn.profile(sys.argv[1]).run_report['threads']\n"
        "table = pa.table({'x': list(range(1000))})\n"
        "arrow = quarn.profile(table).run_report['threads']\n"
        "print(csv, arrow)\n"
    )
    for cpus in (usable[:1], usable[:2]):
        out = subprocess.run(
            [sys.executable, "-c", script, str(slow_csv), *map(str, cpus)],
            capture_output=True,
            text=True,
            check=True,
        )
        assert out.stdout.split() == [str(len(cpus))] * 2


def test_bad_arguments_and_paths(tmp_path):
    with pytest.raises(ValueError, match="NUL"):
        CsvRun("a\0b.csv")
    with pytest.raises(ValueError, match="sample_size"):
        CsvRun("a.csv", sample_size=0)
    # A name that is not valid UTF-8 reaches the file system with its own bytes.
    odd = os.fsdecode(b"caf\xe9.csv")
    (tmp_path / odd).write_bytes(b"a,b\n1,2\n3,5\n")
    profile = quarn.profile(tmp_path / odd)
    assert profile.num_rows == 2
    assert profile.file_name == "caf\ufffd.csv"


def test_memory_budget_thins_threads_then_refuses_clearly(tmp_path):
    # Each chunk holds state for every column: a wide file gets as many
    # threads as its memory allows. Enough records that more than one
    # thread is worth its chunk (a few KiB of each column per chunk).
    columns = 3_000
    path = tmp_path / "wide.csv"
    record = "1," * (columns - 1) + "1\n"
    path.write_text(",".join(f"c{i}" for i in range(columns)) + "\n" + record * 4_200)
    mib = 1 << 20
    with pytest.raises(RuntimeError, match=f"Not enough memory to profile {columns} columns") as e:
        quarn.profile(path, max_memory=5 * mib)
    one_thread = int(re.search(r"needs about (\d+) MiB", str(e.value)).group(1)) * mib
    roomy = quarn.profile(path, max_memory=4096 * mib)
    thin = quarn.profile(path, max_memory=one_thread + 2 * mib)
    assert (roomy.num_cols, thin.num_cols) == (columns, columns)
    one_processor = os.process_cpu_count() == 1
    assert thin.run_report["threads"] == 1 < roomy.run_report["threads"] or one_processor
    frame = pa.table({f"c{i}": [1.0] for i in range(columns)})
    with pytest.raises(RuntimeError, match=f"Not enough memory to profile {columns} columns"):
        quarn.profile(frame, max_memory=20 * mib)
    for bad, error in ((0, ValueError), (1.5, TypeError), (True, TypeError)):
        with pytest.raises(error, match="max_memory"):
            quarn.profile(path, max_memory=bad)
