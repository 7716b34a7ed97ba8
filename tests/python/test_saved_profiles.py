"""Saved profiles and merges: bytes round-trip exactly, damage is refused, and the
merge of the profiles of parts equals the profile of the whole."""

import pickle
import struct
import zlib
from pathlib import Path

import pytest
from merge_checks import assert_same_profile
from package_data import generate_columns, write_csv, write_parquet

import quarn
from quarn import _engine
from quarn.records import EXTREME_FIELDS, INSTANT_KINDS, SHAPE_FIELDS

COLUMNS = generate_columns(1200)
DATA = Path(__file__).parent / "data"


def part(start: int, stop: int) -> dict[str, list]:
    return {name: values[start:stop] for name, values in COLUMNS.items()}


WRITERS = {"csv": write_csv, "parquet": write_parquet}
SPLITS = [[0, 1200], [0, 500, 1200], [0, 1, 700, 1200]]


@pytest.fixture(scope="module")
def small_saved(tmp_path_factory) -> bytes:
    path = write_csv(tmp_path_factory.mktemp("small") / "small.csv", part(0, 6))
    return quarn.profile(path).to_bytes()


@pytest.mark.parametrize("kind", WRITERS)
@pytest.mark.parametrize("cuts", SPLITS, ids=["1 part", "2 parts", "3 parts"])
def test_merged_parts_equal_the_whole(kind, cuts, tmp_path):
    write = WRITERS[kind]
    whole = quarn.profile(write(tmp_path / f"whole.{kind}", part(0, 1200)))
    parts = [
        quarn.profile(write(tmp_path / f"p{k}.{kind}", part(cuts[k], cuts[k + 1])))
        for k in range(len(cuts) - 1)
    ]
    # Each part goes through its saved bytes, as it would between machines.
    parts = [quarn.Profile.from_bytes(p.to_bytes()) for p in parts]
    merged = quarn.merge(parts)
    assert_same_profile(merged, whole, part(0, 1200))
    assert merged.source_count == len(parts)
    assert merged.file_name == (f"{len(parts)} sources" if len(parts) > 1 else "p0." + kind)
    if len(parts) == 3:  # grouping does not matter
        assert_same_profile(parts[0].merge(parts[1].merge(parts[2])), whole, part(0, 1200))


def test_csv_and_arrow_roads_merge_together(tmp_path):
    csv_part = quarn.profile(write_csv(tmp_path / "a.csv", part(0, 600)))
    arrow_part = quarn.profile(write_parquet(tmp_path / "b.parquet", part(600, 1200)))
    whole = quarn.profile(write_parquet(tmp_path / "whole.parquet", part(0, 1200)))
    # Both roads read this data with the same types and hash values alike.
    assert_same_profile(csv_part.merge(arrow_part), whole, part(0, 1200))


def test_round_trip_through_bytes_file_and_pickle(tmp_path):
    original = quarn.profile(write_csv(tmp_path / "d.csv", part(0, 1200)))
    assert all(c.kind is not None for c in original.columns)
    original.save(tmp_path / "d.qprof")
    for back in (
        quarn.Profile.from_bytes(original.to_bytes()),
        quarn.load(tmp_path / "d.qprof"),
        pickle.loads(pickle.dumps(original)),
    ):
        # The ragged rows and sample rows are not part of the saved state;
        # everything about the data is, and so is how the file was read.
        expected = original.to_dict() | {"ragged_rows": None, "sample_rows": None}
        assert back.dialect == original.dialect is not None
        assert back.to_dict() == expected
        assert back.to_bytes() == original.to_bytes()
    assert pickle.loads(pickle.dumps(original._state)).to_bytes() == original.to_bytes()


def test_every_truncation_and_flipped_byte_is_a_value_error(small_saved):
    for length in range(len(small_saved)):
        with pytest.raises(ValueError, match="quarn"):
            quarn.Profile.from_bytes(small_saved[:length])
    for at in range(len(small_saved)):
        damaged = bytearray(small_saved)
        damaged[at] ^= 0x20
        with pytest.raises(ValueError):
            quarn.Profile.from_bytes(damaged)


@pytest.mark.parametrize(
    ("content", "message"),
    [
        (b"id,x\n1,2\n", "wrong magic number"),
        (b"", "wrong magic number"),
        ("newer", "newer than this quarn"),
        ("trailing", "after the payload"),
        # The last column's shape record ends in five i64 counters and a flag;
        # the third counter is its unreadable cells.
        ("unreadable", "unreadable cells above the missing count in column const"),
    ],
)
def test_bad_files_name_the_file_and_the_fault(content, message, small_saved, tmp_path):
    if content == "newer":
        content = (
            small_saved[:8] + struct.pack("<I", _engine.format_version() + 1) + small_saved[12:]
        )
    elif content == "trailing":
        content = small_saved + b"\0"
    elif content == "unreadable":
        payload = bytearray(small_saved[32:])
        # After it the CSV file's dialect ends the payload: a flag, four
        # bytes and the encoding's sized name.
        dialect = 1 + 4 + 4 + len("utf-8")
        struct.pack_into("<q", payload, len(payload) - dialect - 25, 1)
        content = small_saved[:24] + struct.pack("<I", zlib.crc32(payload)) + small_saved[28:32]
        content += bytes(payload)
    path = tmp_path / "bad.qprof"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=message) as error:
        quarn.load(path)
    assert str(path) in str(error.value)


def shapeless(profile) -> bool:
    return all(getattr(c, field) is None for c in profile.columns for field in SHAPE_FIELDS)


def test_version_1_files_load_without_shape(tmp_path):
    # Saved by the quarn before column shapes, from the CSV file beside it.
    old = quarn.load(DATA / "five_rows_v1.qprof")
    new = quarn.profile(DATA / "five_rows.csv")
    assert shapeless(old) and not shapeless(new)
    assert old.dialect is None and new.dialect is not None
    # Moments may differ in the last bits: the file is cut into as many
    # chunks as the machine has threads, here and where the old file was
    # saved.
    for a, b in zip(old.to_dict()["columns"], new.to_dict()["columns"], strict=True):
        kept = [k for k in a if k not in SHAPE_FIELDS]
        assert kept == [k for k in b if k not in SHAPE_FIELDS]
        for k in kept:
            if b["kind"] in INSTANT_KINDS and k in EXTREME_FIELDS:
                # Known as a date column from its shape only.
                assert a[k] is None, k
                continue
            assert a[k] == (pytest.approx(b[k], rel=1e-12) if isinstance(b[k], float) else b[k]), k
    # Saved again, it is a version 2 file that loads back the same.
    assert quarn.Profile.from_bytes(old.to_bytes()).to_dict() == old.to_dict()
    assert old.to_bytes()[8:12] == struct.pack("<I", _engine.format_version())


def test_the_dialect_is_saved_and_kept_by_merges_of_alike_read_parts(tmp_path):
    def semicolon_file(name, start):
        rows = "".join(f"{i};{i / 4:.2f};caf\u00e9 {i % 3}\r\n" for i in range(start, start + 50))
        path = tmp_path / name
        path.write_bytes(("id;x;label\r\n" + rows).encode("cp1252"))
        return path

    a = quarn.profile(semicolon_file("a.csv", 0))
    b = quarn.profile(semicolon_file("b.csv", 50))
    read = {"delimiter": ";", "quote": '"', "encoding": "windows-1252", "header": True}
    assert a.dialect == read | {"decimal": "."}
    a.save(tmp_path / "a.qprof")
    assert quarn.load(tmp_path / "a.qprof").to_dict()["dialect"] == a.dialect
    assert quarn.merge([tmp_path / "a.qprof", b]).dialect == a.dialect
    assert quarn.profile([tmp_path / "a.csv", tmp_path / "b.csv"]).dialect == a.dialect
    # Parts read otherwise (another decimal mark, another delimiter, no
    # dialect at all) leave the merge without one.
    comma = tmp_path / "c.csv"
    comma.write_bytes(semicolon_file("c.csv", 100).read_bytes().replace(b".", b","))
    assert quarn.profile(comma).dialect == read | {"decimal": ","}
    other = quarn.profile(write_csv(tmp_path / "d.csv", part(0, 10)))
    for merged in (a.merge(quarn.profile(comma)), a.merge(other, on_mismatch="union")):
        assert merged.dialect is None
        assert quarn.Profile.from_bytes(merged.to_bytes()).dialect is None


def test_a_merge_with_a_profile_without_shape_keeps_none(tmp_path):
    full = quarn.profile(write_csv(tmp_path / "a.csv", part(0, 600)))
    minimal = quarn.profile(write_csv(tmp_path / "b.csv", part(600, 1200)), minimal=True)
    whole = quarn.profile(write_csv(tmp_path / "whole.csv", part(0, 1200)), minimal=True)
    narrower = {k: v for k, v in part(600, 1200).items() if k != "city"}
    narrow_minimal = quarn.profile(write_csv(tmp_path / "c.csv", narrower), minimal=True)
    full.save(tmp_path / "a.qprof")
    for merged in (
        full.merge(minimal),
        minimal.merge(full),
        quarn.merge([tmp_path / "a.qprof", minimal], on_mismatch="union"),
        # Files profiled together all get the same `minimal`.
        quarn.profile([tmp_path / "a.csv", tmp_path / "b.csv"], minimal=True),
    ):
        assert shapeless(merged)
        assert_same_profile(merged, whole, part(0, 1200))
    assert shapeless(full.merge(narrow_minimal, on_mismatch="union"))
    assert shapeless(full.merge(quarn.load(DATA / "five_rows_v1.qprof"), on_mismatch="union"))


def test_profiles_without_state_cannot_be_saved_or_merged(tmp_path):
    real = quarn.profile(write_csv(tmp_path / "d.csv", part(0, 50)))
    plain = quarn.Profile(real.to_dict())
    for action in (plain.to_bytes, lambda: pickle.dumps(plain), lambda: quarn.merge([real, plain])):
        with pytest.raises(TypeError, match="holds no mergeable state"):
            action()
    with pytest.raises(ValueError, match="at least one"):
        quarn.merge([])
    with pytest.raises(ValueError, match="on_mismatch"):
        real.merge(real, on_mismatch="loose")


def test_differing_columns_are_named_or_combined(tmp_path):
    first = quarn.profile(write_parquet(tmp_path / "a.parquet", part(0, 400)))
    narrower = {k: v for k, v in part(400, 1200).items() if k != "city"}
    narrower["extra"] = [1.5] * 800
    second = quarn.profile(write_parquet(tmp_path / "b.parquet", narrower))
    with pytest.raises(ValueError, match=r"only in the first: city; only in the second: extra"):
        first.merge(second)
    union = first.merge(second, on_mismatch="union")
    columns = {c.name: c for c in union.columns}
    assert list(columns) == [*COLUMNS, "extra"]
    # Shapes follow their columns; the rows that lack a column add nothing to it.
    assert columns["city"].top_values == first.columns[4].top_values
    assert columns["extra"].top_values == [{"value": 1.5, "count": 800, "share": 1.0, "error": 0}]
    assert (columns["city"].kind, columns["extra"].kind) == ("categorical", "float")
    assert (columns["city"].total_count, columns["city"].null_count) == (
        1200,
        first.columns[4].null_count + 800,
    )
    assert (columns["extra"].null_count, columns["extra"].mean) == (400, 1.5)

    ints = part(400, 1200)
    ints["x"] = [None if v is None else round(v) for v in ints["x"]]
    as_int = quarn.profile(write_parquet(tmp_path / "c.parquet", ints))
    with pytest.raises(ValueError, match=r"differ in type: x \(float and int\)"):
        first.merge(as_int)
    widened = as_int.merge(first, on_mismatch="union").columns[1]
    assert (widened.type_str, widened.val_min) == (
        "float",
        min(first.columns[1].val_min, as_int.columns[1].val_min),
    )


def test_many_files_by_list_folder_and_pattern(tmp_path):
    folder = tmp_path / "parts"
    folder.mkdir()
    cuts = [0, 300, 650, 1200]
    for k in range(3):
        write_parquet(folder / f"part-{k}.parquet", part(cuts[k], cuts[k + 1]))
    (folder / "_SUCCESS").write_text("")
    whole = quarn.profile(write_parquet(tmp_path / "whole.parquet", part(0, 1200)))
    paths = [str(folder / f"part-{k}.parquet") for k in (2, 0, 1)]  # sorted before merging
    for source in (paths, folder, str(folder / "*.parquet")):
        merged = quarn.profile(source)
        assert_same_profile(merged, whole, part(0, 1200))
        assert merged.source_count == 3
    whole_minimal = quarn.profile(tmp_path / "whole.parquet", minimal=True)
    merged_minimal = quarn.profile(folder, minimal=True)
    assert shapeless(merged_minimal) and not shapeless(merged)
    assert_same_profile(merged_minimal, whole_minimal, part(0, 1200))
    with pytest.raises(FileNotFoundError):
        quarn.profile(str(tmp_path / "nothing" / "*.csv"))
    with pytest.raises(ValueError, match="sample_size"):
        quarn.profile(paths, sample_size=10)

    odd = {k: v for k, v in part(0, 10).items() if k != "flag"}
    write_parquet(folder / "part-3.parquet", odd)
    with pytest.raises(
        ValueError, match=r"only in the first: flag.*the second is .*part-3\.parquet"
    ):
        quarn.profile(folder)
    assert quarn.profile(folder, on_mismatch="union").columns[5].null_count == 10
