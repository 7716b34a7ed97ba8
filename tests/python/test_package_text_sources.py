"""Delimited text in any wrapping: compressed, transcoded, piped or from standard input.

Every form is spooled to the one native reader, so each must give exactly the
profile of the same table written as a plain UTF-8 file (the oracle). Text
lengths are counted in bytes of the UTF-8 form whatever the source's encoding.
"""

import bz2
import contextlib
import gzip
import io
import json
import lzma
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
import zstandard

import quarn
from quarn.byte_sources import SNIFF_BYTES, sniffed_encoding

# Names and values beyond ASCII that Windows-1252 can hold, records ended by
# both CRLF and LF, a quoted line break, and a column whose type changes late.
HEADER = "prénom,prix €,größe,note\r\n"


def table_text(rows: int) -> str:
    lines = [HEADER]
    for i in range(rows):
        name = ("Zoë", "Jürgen", "Renée", "Ali")[i % 4]
        note = '"two\nlines"' if i % 7 == 0 else f"€{i % 13}"
        size = "abc" if i == rows - 1 else str(i * 3 - 50)
        end = "\r\n" if i % 2 else "\n"
        lines.append(f"{name},{i * 0.25 - 7:.2f},{size},{note}{end}")
    return "".join(lines)


# 12,000 rows: about 330 KB of UTF-8 and twice that in UTF-16, so the sniffed
# 64 KiB and the 1 MiB transcoding chunks both end inside the text.
TEXT = table_text(12_000)
UTF8 = TEXT.encode("utf-8")


def zstd(data: bytes) -> bytes:
    return zstandard.ZstdCompressor().compress(data)


# name ending -> (the bytes of the file, the encoding the profile records)
FORMS = {
    ".csv.gz": (gzip.compress(UTF8), "utf-8"),
    ".csv.bz2": (bz2.compress(UTF8), "utf-8"),
    ".csv.xz": (lzma.compress(UTF8), "utf-8"),
    ".csv.zst": (zstd(UTF8), "utf-8"),
    ".csv": (UTF8, "utf-8"),
    "-bom.csv": (b"\xef\xbb\xbf" + UTF8, "utf-8-sig"),
    "-le.csv": (b"\xff\xfe" + TEXT.encode("utf-16-le"), "utf-16-le"),
    "-be.txt": (b"\xfe\xff" + TEXT.encode("utf-16-be"), "utf-16-be"),
    "-1252.csv": (TEXT.encode("cp1252"), "windows-1252"),
    "-1252.tsv.gz": (gzip.compress(TEXT.replace(",", "\t").encode("cp1252")), "windows-1252"),
}


def comparable(profile: quarn.Profile) -> dict:
    record = profile.to_dict()
    for field in ("file_name", "file_path", "scan_time_ms", "dialect"):
        record.pop(field)
    return record


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = tmp_path_factory.mktemp("plain") / "table.csv"
    path.write_bytes(UTF8)
    return comparable(quarn.profile(path))


@pytest.fixture
def spool(tmp_path, monkeypatch):
    """A private spool folder: whatever a run leaves there is a leak."""
    folder = tmp_path / "spool"
    folder.mkdir()
    monkeypatch.setenv("QUARN_TMPDIR", str(folder))
    return folder


def test_the_plain_table_is_what_the_fixture_says(plain):
    # The oracle itself: names decoded, the late "abc" does not fail the run,
    # the quoted line breaks and CRLF/LF endings give one record each.
    assert [c["name"] for c in plain["columns"]] == ["prénom", "prix €", "größe", "note"]
    assert plain["num_rows"] == 12_000
    assert plain["columns"][2]["total_count"] == 12_000


@pytest.mark.parametrize("ending", FORMS)
def test_every_form_profiles_as_the_plain_file(ending, plain, tmp_path, spool):
    content, encoding = FORMS[ending]
    path = tmp_path / f"table{ending}"
    path.write_bytes(content)
    if ".tsv" in ending:
        # A tab-separated copy: the same table under another delimiter.
        plain_tsv = tmp_path / "plain.tsv"
        plain_tsv.write_bytes(UTF8.replace(b",", b"\t"))
        expected = comparable(quarn.profile(plain_tsv))
    else:
        expected = plain
    profile = quarn.profile(path)
    assert comparable(profile) == expected
    assert profile.dialect["encoding"] == encoding
    assert profile.to_dict()["dialect"]["encoding"] == encoding
    assert (profile.file_path, profile.file_name) == (str(path), path.name)
    assert list(spool.iterdir()) == []


def test_a_binary_stream_profiles_as_the_plain_file(plain, spool):
    profile = quarn.profile(io.BytesIO(gzip.compress(b"\xff\xfe" + TEXT.encode("utf-16-le"))))
    assert comparable(profile) == plain
    assert profile.dialect["encoding"] == "utf-16-le"
    with pytest.raises(TypeError, match=r"sys\.stdin\.buffer"):
        quarn.profile(io.StringIO(TEXT))
    assert list(spool.iterdir()) == []


def test_windows_1252_undefined_bytes_read_as_latin_1(tmp_path):
    # 0x81, 0x8D, 0x8F, 0x90, 0x9D have no Windows-1252 character.
    path = tmp_path / "odd.csv"
    path.write_bytes(b"k\x80,v\n\x81\x8d\x8f,\x90\x9d\x9f\n")
    profile = quarn.profile(path, sample_rows=1)
    assert [c.name for c in profile.columns] == ["k€", "v"]
    assert profile.sample_rows["rows"] == [["\x81\x8d\x8f", "\x90\x9dŸ"]]
    assert profile.dialect["encoding"] == "windows-1252"


@pytest.mark.parametrize(
    ("head", "complete", "expected"),
    [
        # A UTF-8 character cut by the end of the sample is still UTF-8 ...
        (b"a," * 10 + "é".encode()[:1], False, "utf-8"),
        (b"x" * 5 + "€".encode()[:2], False, "utf-8"),
        # ... but not at the end of the whole text, nor in its middle.
        (b"a," * 10 + "é".encode()[:1], True, "windows-1252"),
        (b"caf\xe9,1\n", False, "windows-1252"),
        (b"\xef\xbb\xbfa,b\n", True, "utf-8-sig"),
        (b"\xff\xfea\x00", True, "utf-16-le"),
        (b"\xfe\xff\x00a", True, "utf-16-be"),
        (b"", True, "utf-8"),
    ],
)
def test_encoding_sniffing(head, complete, expected):
    assert sniffed_encoding(head, complete).name == expected


def test_a_character_across_the_sniffed_sample_keeps_utf_8(tmp_path):
    # "é" starts on the sample's last byte; read alone, that byte is invalid.
    prefix = "v\n" + "a\n" * ((SNIFF_BYTES - 3) // 2)
    text = prefix + "\n" * (SNIFF_BYTES - 1 - len(prefix)) + "é\n"
    assert text.encode().index("é".encode()) == SNIFF_BYTES - 1
    path = tmp_path / "cut.csv"
    path.write_text(text, encoding="utf-8")
    profile = quarn.profile(path)
    assert profile.dialect["encoding"] == "utf-8"
    assert [entry["value"] for entry in profile.to_dict()["columns"][0]["top_values"]] == [
        "a",
        "é",
    ]


def test_a_given_encoding_is_used_and_recorded(tmp_path):
    path = tmp_path / "latin.csv"
    path.write_bytes("naïve,x\nœuf,1\n".encode("cp1252"))
    profile = quarn.profile(path, encoding="latin-1")
    # Latin-1 reads 0x9C as a control character, not Windows-1252's "œ".
    assert [c.name for c in profile.columns] == ["naïve", "x"]
    assert profile.dialect["encoding"] == "iso8859-1"
    assert quarn.profile(path, encoding="CP1252").dialect["encoding"] == "windows-1252"


@pytest.mark.parametrize(
    ("content", "encoding", "message"),
    [
        (b"a,b\n1,2\n", "no-such-codec", r"Unknown encoding 'no-such-codec': .*bad\.csv"),
        (b"a,b\n1,2\n", "rot13", r"Encoding 'rot13' does not decode bytes: .*bad\.csv"),
        # The first byte that is not ASCII, at its offset in the file.
        (b"a,b\n" + b"1,2\n" * 300_000 + b"\xe9,3\n", "ascii", r"not ascii at byte 1,200,004"),
        # An odd number of bytes cannot be UTF-16.
        (b"\xff\xfea\x00,\x00b\x00\n", "utf-16", r"not utf-16 at byte 8"),
    ],
)
def test_encoding_errors_name_the_file(content, encoding, message, tmp_path, spool):
    path = tmp_path / "bad.csv"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=message) as raised:
        quarn.profile(path, encoding=encoding)
    assert str(path) in str(raised.value)
    assert list(spool.iterdir()) == []


@pytest.mark.parametrize(
    ("ending", "content"),
    [
        (".csv.gz", gzip.compress(UTF8)[:-20]),
        (".csv.bz2", b"BZh9 not really"),
        (".csv.xz", lzma.compress(UTF8)[:100]),
        (".csv.zst", zstd(UTF8)[:100] + b"\x00" * 8),
    ],
)
def test_damaged_compressed_files_name_the_file(ending, content, tmp_path, spool):
    path = tmp_path / f"broken{ending}"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=r"\[quarn\] Cannot decompress .*broken"):
        quarn.profile(path)
    assert list(spool.iterdir()) == []


def test_spooled_file_goes_away_on_ctrl_c(tmp_path, spool, monkeypatch):
    import quarn.profiling

    def interrupted(*args):
        assert len(list(spool.iterdir())) == 1  # spooled, and not yet removed
        raise KeyboardInterrupt

    monkeypatch.setattr(quarn.profiling, "_profile_utf8_csv", interrupted)
    path = tmp_path / "t.csv.gz"
    path.write_bytes(gzip.compress(UTF8))
    with pytest.raises(KeyboardInterrupt):
        quarn.profile(path)
    assert list(spool.iterdir()) == []


def test_many_files_read_compressed_and_transcoded_members(tmp_path, plain):
    (tmp_path / "a.csv").write_bytes(UTF8)
    (tmp_path / "b.csv.xz").write_bytes(lzma.compress(TEXT.encode("cp1252")))
    merged = quarn.profile(tmp_path)
    assert merged.num_rows == 2 * plain["num_rows"]
    assert [c.name for c in merged.columns] == ["prénom", "prix €", "größe", "note"]


def _fifo(tmp_path, name="pipe.csv"):
    path = tmp_path / name
    os.mkfifo(path)
    return path


def _write_later(path, content, delay):
    def write():
        time.sleep(delay)
        with open(path, "wb") as writer:
            writer.write(content)

    # A daemon, so that a failed test cannot keep the run waiting at exit.
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def test_a_fifo_whose_writer_comes_late_profiles_as_the_plain_file(tmp_path, plain, spool):
    path = _fifo(tmp_path)
    writer = _write_later(path, gzip.compress(UTF8), 0.3)  # compression judged by its bytes
    profile = quarn.profile(path)
    writer.join()
    assert comparable(profile) == plain
    assert profile.file_path == str(path)
    assert list(spool.iterdir()) == []


def test_a_fifo_closed_at_once_is_an_empty_file(tmp_path):
    empty = tmp_path / "empty.csv"
    empty.write_bytes(b"")
    try:
        expected = comparable(quarn.profile(empty))
    except (ValueError, RuntimeError) as error:
        expected = str(error).replace(str(empty), "<path>")
    path = _fifo(tmp_path)
    writer = _write_later(path, b"", 0.0)
    try:
        got = comparable(quarn.profile(path))
    except (ValueError, RuntimeError) as error:
        got = str(error).replace(str(path), "<path>")
    writer.join()
    assert got == expected


@pytest.mark.parametrize("receiver", ["process", "other thread"])
def test_ctrl_c_ends_the_wait_for_a_fifo_writer(receiver, tmp_path):
    # The kernel may hand a process's SIGINT to any of its threads; one that
    # lands outside the main thread must end the wait as well.
    def interrupt():
        if receiver == "process":
            os.kill(os.getpid(), signal.SIGINT)
        else:
            signal.pthread_kill(threading.get_ident(), signal.SIGINT)

    def release():
        # Should the interrupt be lost, a writer ends the wait, so the test
        # fails instead of waiting for ever.
        with contextlib.suppress(OSError):
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))

    path = _fifo(tmp_path)
    # The interpreter's own handler, whatever an earlier test or library set.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, interrupt)
    safety = threading.Timer(20, release)
    timer.start()
    safety.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            quarn.profile(path)
    finally:
        for t in (timer, safety):
            t.cancel()
            t.join()
        signal.signal(signal.SIGINT, previous)
    assert [t.name for t in threading.enumerate() if t.name == "quarn-fifo"] == []


def cli(*args, stdin=None):
    return subprocess.run(
        [sys.executable, "-m", "quarn", *map(str, args)],
        input=stdin,
        capture_output=True,
        timeout=60,
    )


def test_cli_reads_standard_input_and_takes_an_encoding(tmp_path, plain):
    result = cli("-", "--json", stdin=bz2.compress(TEXT.encode("cp1252")))
    assert result.returncode == 0, result.stderr
    record = json.loads(result.stdout)
    assert record["file_name"] == "<stdin>"
    assert record["dialect"]["encoding"] == "windows-1252"
    assert [c["name"] for c in record["columns"]] == [c["name"] for c in plain["columns"]]
    assert record["num_rows"] == plain["num_rows"]

    path = tmp_path / "t.csv"
    path.write_bytes("a\n\xe9\n".encode("latin-1"))
    given = cli(path, "--json", "--encoding", "latin-1")
    assert json.loads(given.stdout)["dialect"]["encoding"] == "iso8859-1"
    unknown = cli(path, "--encoding", "klingon")
    assert unknown.returncode == 2
    assert b"Unknown encoding 'klingon'" in unknown.stderr


def test_a_spooled_source_keeps_its_own_name_when_saved(tmp_path):
    path = tmp_path / "data.csv.gz"
    path.write_bytes(gzip.compress(b"a,b\n1,x\n2,y\n"))
    for profile in (quarn.profile(path), quarn.profile([path])):
        loaded = quarn.Profile.from_bytes(profile.to_bytes())
        assert (loaded.file_path, loaded.file_name) == (str(path), "data.csv.gz")
