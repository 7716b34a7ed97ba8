"""Files that misbehave under every road that reads a path.

A FIFO, device, socket or directory in place of a data file is refused at
once with "[quarn] Not a regular file: <path>" (a FIFO without a writer used
to block the open for good) by every road but one: quarn.profile reads a
FIFO of delimited text through its spool, waiting for the writer
(test_package_text_sources.py). And a CSV file truncated while it is profiled is
an error rather than a profile of the part that was left.
"""

import json
import os
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import kevrola_core
import quarn

NOT_REGULAR = "[quarn] Not a regular file: "
CHANGED = "[quarn] File changed while profiling: "

pytestmark = pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs Linux /proc")


@pytest.fixture
def not_regular_paths(tmp_path):
    """One path of each kind that is not a regular file, named like data files."""
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    fifo_parquet = tmp_path / "pipe.parquet"
    os.mkfifo(fifo_parquet)
    directory = tmp_path / "folder.csv"
    directory.mkdir()
    device = tmp_path / "zero.csv"
    device.symlink_to("/dev/zero")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock_path = tmp_path / "sock.csv"
    sock.bind(str(sock_path))
    yield [str(p) for p in (fifo, fifo_parquet, directory, device, sock_path)]
    sock.close()


# Run in a child process with a time limit: if a road hangs in open(), the
# test fails instead of hanging the whole session.
_EVERY_ROAD = textwrap.dedent(
    """
    import json, os, stat, sys
    import kevrola_core, quarn
    from quarn._engine import CsvRun
    roads = {
        "kevrola_core.profile": lambda p: kevrola_core.profile(p),
        "CsvRun": lambda p: CsvRun(p, threads=2).run(),
        "quarn.profile": lambda p: quarn.profile(p),
    }
    outcomes = []
    for path in sys.argv[1:]:
        for road, call in roads.items():
            if road != "quarn.profile" and not path.endswith(".csv"):
                continue
            fifo = stat.S_ISFIFO(os.stat(path).st_mode)
            if road == "quarn.profile" and fifo and path.endswith(".csv"):
                continue  # spooled once its writer comes: it would wait here
            try:
                call(path)
                outcomes.append([road, path, "", ""])
            except Exception as error:
                outcomes.append([road, path, type(error).__name__, str(error)])
    print(json.dumps(outcomes))
    """
)


def test_every_road_refuses_what_is_not_a_regular_file_without_waiting(not_regular_paths):
    done = subprocess.run(
        [sys.executable, "-c", _EVERY_ROAD, *not_regular_paths],
        capture_output=True,
        text=True,
        timeout=60,
        env=os.environ,
    )
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout.splitlines()[-1])
    assert len(outcomes) == 3 * 4
    for road, path, error_type, message in outcomes:
        native = path.endswith(".csv")
        if road == "quarn.profile" and os.path.isdir(path):
            # quarn.profile reads a folder as a set of files: this one holds none.
            assert error_type == "FileNotFoundError" and path in message, road
            continue
        assert (error_type, message) == (
            "RuntimeError" if native else "ValueError",
            NOT_REGULAR + path,
        ), road


@pytest.fixture(scope="module")
def nine_million_rows():
    # Enough rows that the scan still takes a few tenths of a second on a
    # busy machine, for the file to shrink while it runs.
    block = b"".join(b"%d,%d.5,w%d\n" % (i, i // 2, i % 97) for i in range(1000))
    return b"id,half,word\n" + block * 9000


def scanners_have_it_open(path, pid="self"):
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
        except OSError:
            pass
    return False


@pytest.mark.parametrize("sample_size", [None, 4_500_000], ids=["whole", "sampled"])
def test_csv_truncated_while_quarn_profiles_it_is_an_error(
    tmp_path, nine_million_rows, sample_size
):
    path = tmp_path / "shrinks.csv"
    path.write_bytes(nine_million_rows)
    truncated = threading.Event()

    def truncate_once_open():
        # The scanners keep the file open for the whole run; the short opens
        # before them (checking the file, reading its header, measuring its
        # size) are over within a blink. Truncating during those would leave
        # a run that starts on the shorter file, which is no change at all.
        while True:
            while not scanners_have_it_open(str(path)):
                pass
            # Long enough for a short open to be over, short against a scan
            # of a few tens of milliseconds.
            time.sleep(0.002)
            if scanners_have_it_open(str(path)):
                break
        os.truncate(path, len(nine_million_rows) // 3)
        truncated.set()

    watcher = threading.Thread(target=truncate_once_open, daemon=True)
    watcher.start()
    with pytest.raises(RuntimeError) as raised:
        quarn.profile(path, sample_size=sample_size)
    watcher.join(timeout=10)
    assert truncated.is_set()
    assert str(raised.value) == CHANGED + str(path)


# kevrola_core.profile holds the interpreter lock while it runs, so the file
# is truncated by another process, which watches this one's descriptors.
_TRUNCATE_WHEN_OPEN = textwrap.dedent(
    """
    import os, sys
    pid, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    print("ready", flush=True)
    fd_dir = f"/proc/{pid}/fd"
    while True:
        try:
            names = os.listdir(fd_dir)
        except OSError:
            sys.exit(1)
        if any(os.path.realpath(os.path.join(fd_dir, n)) == path for n in names):
            break
    os.truncate(path, size)
    """
)


def test_csv_truncated_while_kevrola_core_profiles_it_is_an_error(tmp_path, nine_million_rows):
    path = tmp_path / "shrinks.csv"
    path.write_bytes(nine_million_rows)
    size = len(nine_million_rows) // 3
    watcher = subprocess.Popen(
        [sys.executable, "-c", _TRUNCATE_WHEN_OPEN, str(os.getpid()), str(path), str(size)],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert watcher.stdout is not None
        assert watcher.stdout.readline().strip() == "ready"
        with pytest.raises(RuntimeError) as raised:
            kevrola_core.profile(str(path))
    finally:
        watcher.wait(timeout=30)
    assert watcher.returncode == 0
    assert os.path.getsize(path) == size
    assert str(raised.value) == CHANGED + str(path)
