"""Paths that are not plain text: NUL bytes, names that are not UTF-8, bytes."""

import os
import shutil

import package_data as data
import pytest

import kevrola_core
import quarn

NUL_MESSAGE = "[quarn] Path contains a NUL byte: "
WRITERS = {
    "csv": data.write_csv,
    "csv.gz": data.write_compressed_csv,
    "parquet": data.write_parquet,
    "feather": data.write_arrow_file,
    "jsonl": data.write_ndjson,
    "xlsx": data.write_xlsx,
}


@pytest.fixture(scope="module")
def columns():
    return data.generate_columns(200)


@pytest.mark.parametrize("ending", ["csv", "csv.gz", "parquet", "feather", "jsonl", "xlsx"])
def test_a_nul_byte_in_the_path_is_refused_on_every_road(ending, tmp_path, columns):
    # The file before the NUL exists and is readable: a reader that let the
    # operating system cut the name at the NUL would profile it.
    real = WRITERS[ending](tmp_path / f"real.{ending}", columns)
    sneaky = f"{real}\x00.{ending}"
    with pytest.raises(ValueError) as raised:
        quarn.profile(sneaky)
    assert str(raised.value) == f"{NUL_MESSAGE}{real}\\x00.{ending}"


def test_the_native_profile_call_refuses_a_nul_byte_too(tmp_path, columns, capfd):
    real = data.write_csv(tmp_path / "real.csv", columns)
    for path in (f"{real}\x00.csv", f"\x00{real}", f"{real}\x00"):
        with pytest.raises(ValueError) as raised:
            kevrola_core.profile(path)
        assert str(raised.value) == NUL_MESSAGE + path.replace("\x00", "\\x00")
    assert capfd.readouterr().out == ""  # refused before any work
    assert kevrola_core.profile(str(real)).num_rows == 200


@pytest.mark.parametrize("ending", ["csv", "csv.gz", "parquet", "xlsx"])
def test_file_names_that_are_not_utf8_are_profiled(ending, tmp_path, columns):
    written = WRITERS[ending](tmp_path / f"plain.{ending}", columns)
    folder = os.fsencode(tmp_path) + b"/dir\xff"
    os.mkdir(folder)
    odd = folder + f"/caf\xe9.{ending}".encode("latin-1")
    shutil.copyfile(written, odd)

    expected = quarn.profile(written).to_dict()
    profile = quarn.profile(os.fsdecode(odd))
    shown = f"{tmp_path}/dir\ufffd/caf\ufffd.{ending}"
    assert (profile.file_path, profile.file_name) == (shown, f"caf\ufffd.{ending}")
    got = profile.to_dict()
    for key in ("file_path", "file_name", "scan_time_ms"):
        got.pop(key), expected.pop(key)
    assert got == expected


def test_a_path_like_giving_bytes_is_profiled(tmp_path, columns):
    written = data.write_parquet(tmp_path / "d.parquet", columns)

    class BytesPath(os.PathLike):
        def __fspath__(self):
            return os.fsencode(written)

    profile = quarn.profile(BytesPath())
    assert (profile.num_rows, profile.file_path) == (200, str(written))


def test_errors_name_the_path_that_was_given_not_an_alias(tmp_path):
    odd = os.fsdecode(os.fsencode(tmp_path) + b"/gone\xe9.parquet")
    with pytest.raises(FileNotFoundError) as raised:
        quarn.profile(odd)
    assert raised.value.filename == f"{tmp_path}/gone\ufffd.parquet"

    broken = os.fsencode(tmp_path) + b"/bad\xe9.csv"
    with open(broken, "wb") as out:
        out.write(b"")
    with pytest.raises(RuntimeError) as raised:
        quarn.profile(os.fsdecode(broken))
    assert str(raised.value) == f"[quarn] Failed to read header from: {tmp_path}/bad\ufffd.csv"


def test_in_memory_labels_of_any_text_are_kept_readable(columns):
    table = data.arrow_table(columns)
    profile = quarn.profile(table, name=os.fsdecode(b"sales\xff") + "\x00 2024")
    assert profile.file_name == profile.file_path == "sales\ufffd\\x00 2024"


def test_bytes_objects_are_refused_with_a_hint():
    with pytest.raises(TypeError, match=r"for a file name held as bytes pass os\.fsdecode"):
        quarn.profile(b"data.csv")


def test_sample_sizes_beyond_64_bits_are_refused(tmp_path, columns):
    path = data.write_csv(tmp_path / "d.csv", columns)
    with pytest.raises(ValueError, match=r"sample_size must be at most 9223372036854775807"):
        quarn.profile(path, sample_size=2**63)
    assert quarn.profile(path, sample_size=2**63 - 1).num_rows == 200
