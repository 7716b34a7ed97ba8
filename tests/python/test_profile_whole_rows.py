"""Duplicate rows and missing-cell patterns, against pandas.

pandas' `duplicated()` and `isna()` on the same table are the references;
both roads are run at several thread and batch counts, merged parts are
compared with the whole, and saved profiles with the live ones.
"""

import csv
import math
import struct
from collections import Counter
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import quarn
from quarn import _engine
from quarn._engine import BatchRun, CsvRun
from quarn.sample_rows import cell_text

DATA = Path(__file__).parent / "data"
ROWS = 60_000


@pytest.fixture(scope="module")
def frame():
    """Few distinct rows (so many repeat, far apart) and four gappy columns."""
    rng = np.random.default_rng(7)
    k = rng.integers(0, 40, ROWS)
    x = np.round(rng.normal(0, 1, ROWS), 1)
    x[rng.random(ROWS) < 0.2] = np.nan
    words = np.array(["red", "green, blue", 'say "hi"', "", "dark red"], dtype=object)
    s = words[rng.integers(0, 5, ROWS)]
    s[rng.random(ROWS) < 0.1] = None
    t = np.where(rng.random(ROWS) < 0.05, None, "t" + (k % 3).astype(str)).astype(object)
    u = rng.integers(0, 3, ROWS).astype(float)
    u[rng.random(ROWS) < 0.3] = np.nan
    frame = pd.DataFrame({"k": k, "x": x, "s": s, "t": t, "u": u})
    # The CSV road reads an empty text as missing, as pandas does.
    frame["s"] = frame["s"].replace("", None)
    return frame


@pytest.fixture(scope="module")
def csv_file(tmp_path_factory, frame):
    path = tmp_path_factory.mktemp("rows") / "rows.csv"
    frame.to_csv(path, index=False)
    return path


def pandas_patterns(frame):
    missing = frame.isna().to_numpy()
    names = list(frame.columns)
    counts = Counter(
        tuple(name for name, gone in zip(names, row, strict=True) if gone) for row in missing
    )
    complete = counts.pop((), 0)
    return counts, complete


def csv_state(path, threads):
    state = CsvRun(str(path), threads=threads).run()
    assert state.report["chunks"] == threads
    return state


def arrow_state(frame, batches, threads):
    table = pa.Table.from_pandas(frame, preserve_index=False)
    run = BatchRun("t", threads=threads)
    parts = table.to_batches(max_chunksize=math.ceil(len(frame) / batches))
    assert len(parts) == batches
    for batch in parts:
        run.consume(*batch.__arrow_c_array__())
    return run.finish("t", False)


def assert_patterns_match(got, frame):
    counts, complete = pandas_patterns(frame)
    assert got["complete_rows"] == complete
    patterns = got["patterns"]
    assert len(patterns) == min(10, len(counts))
    # The ten largest counts, each for the columns pandas finds missing.
    assert [p["count"] for p in patterns] == sorted(counts.values(), reverse=True)[:10]
    for p in patterns:
        assert counts[tuple(p["columns"])] == p["count"]
        assert p["error"] == 0
        assert p["share"] == pytest.approx(p["count"] / len(frame))


def count_fields(duplicates):
    return {key: duplicates[key] for key in ("count", "estimated", "error")}


def assert_examples_match(duplicates, records):
    """The examples are the most repeated of `records` (tuples of cell texts),
    each shown as its record with its count."""
    counts = Counter(records)
    repeated = sorted((n for n in counts.values() if n > 1), reverse=True)
    examples = duplicates["examples"]
    assert [e["count"] for e in examples] == repeated[:5]
    for example in examples:
        assert counts[tuple(example["row"])] == example["count"], example


def csv_records(path):
    with open(path, newline="") as text:
        return [tuple(record) for record in list(csv.reader(text))[1:]]


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_csv_road_counts_what_pandas_counts_at_any_thread_count(csv_file, threads):
    reference = pd.read_csv(csv_file)
    state = csv_state(csv_file, threads)
    assert count_fields(state.duplicate_rows) == {
        "count": int(reference.duplicated().sum()),
        "estimated": False,
        "error": 0,
    }
    assert_patterns_match(state.missing_patterns, reference)
    # Where each example's first occurrence is does not depend on the chunks.
    assert state.duplicate_rows["examples"] == csv_state(csv_file, 1).duplicate_rows["examples"]


def test_csv_examples_are_the_most_repeated_records_read_back(csv_file):
    duplicates = quarn.profile(csv_file).to_dict()["duplicate_rows"]
    assert_examples_match(duplicates, csv_records(csv_file))


def test_arrow_examples_are_rows_of_a_table_in_memory(frame):
    table = pa.Table.from_pandas(frame, preserve_index=False)
    duplicates = quarn.profile(table).to_dict()["duplicate_rows"]
    rows = [tuple(cell_text(v) for v in row.values()) for row in table.to_pylist()]
    assert_examples_match(duplicates, rows)
    # A stream is not read again: the counts stay, without the records.
    streamed = quarn.profile(pa.RecordBatchReader.from_batches(table.schema, table.to_batches()))
    examples = streamed.to_dict()["duplicate_rows"]["examples"]
    assert [e["count"] for e in examples] == [e["count"] for e in duplicates["examples"]]
    assert all(e["row"] is None for e in examples)


@pytest.mark.parametrize(("batches", "threads"), [(1, 1), (2, 2), (8, 8), (8, 1)])
def test_arrow_road_counts_what_pandas_counts_in_any_batching(frame, batches, threads):
    state = arrow_state(frame, batches, threads)
    assert state.duplicate_rows["count"] == int(frame.duplicated().sum())
    assert not state.duplicate_rows["estimated"]
    assert_patterns_match(state.missing_patterns, frame)


@pytest.mark.parametrize("columns", [5, 70])
@pytest.mark.parametrize("threads", [1, 2])
def test_arrow_batches_with_and_without_missing_cells_in_turn(columns, threads):
    # A batch's marks start at its first missing cell, which may come in its
    # last column: the complete batches between must neither see the marks
    # of the batch before nor leave any to the next.
    rng = np.random.default_rng(11)
    n = 4000
    frame = pd.DataFrame({f"c{i}": rng.integers(0, 3, n).astype(float) for i in range(columns)})
    last = f"c{columns - 1}"
    quarter = n // 4
    frame.loc[quarter : 2 * quarter - 1, last] = np.where(
        rng.random(quarter) < 0.5, np.nan, frame.loc[quarter : 2 * quarter - 1, last]
    )
    frame.loc[3 * quarter :, ["c0", last]] = np.nan
    frame.loc[3 * quarter : 3 * quarter + 9, "c1"] = np.nan
    state = arrow_state(frame, 4, threads)
    assert_patterns_match(state.missing_patterns, frame)
    assert state.duplicate_rows["count"] == int(frame.duplicated().sum())


def test_tables_past_64_columns_key_patterns_by_their_column_lists(tmp_path):
    # Past 64 columns a pattern is a hash of its column list, built cell by
    # cell on both roads; its columns are listed when first met.
    rng = np.random.default_rng(3)
    n = 3000
    frame = pd.DataFrame({f"c{i}": rng.integers(0, 2, n).astype(float) for i in range(70)})
    for i in (2, 65, 69):
        frame.loc[rng.random(n) < 0.3, f"c{i}"] = np.nan
    frame = pd.concat([frame, frame.iloc[:500]], ignore_index=True)
    path = tmp_path / "wide.csv"
    frame.to_csv(path, index=False)
    reference = pd.read_csv(path)
    for threads in (1, 3):
        state = CsvRun(str(path), threads=threads).run()
        assert_patterns_match(state.missing_patterns, reference)
        assert state.duplicate_rows["count"] == int(reference.duplicated().sum())
    state = arrow_state(frame, 4, 2)
    assert_patterns_match(state.missing_patterns, frame)
    assert state.duplicate_rows["count"] == int(frame.duplicated().sum())
    # Loading checks that every listed pattern hashes to its key.
    profile = quarn.profile(path)
    loaded = quarn.Profile.from_bytes(profile.to_bytes())
    assert loaded.missing_patterns == profile.missing_patterns


def test_the_csv_and_arrow_roads_hash_the_same_records_alike(tmp_path, frame):
    # Merged, every row of one road repeats its twin of the other: numbers,
    # texts (quoted ones with doubled quotes among them) and missing cells
    # hash alike.
    path = tmp_path / "roads.csv"
    frame.to_csv(path, index=False)
    reference = pd.read_csv(path)
    from_csv = quarn.profile(path)
    from_arrow = quarn.profile(pa.Table.from_pandas(reference, preserve_index=False))
    merged = from_csv.merge(from_arrow)
    assert merged.duplicate_rows["count"] == len(reference) + int(reference.duplicated().sum())


def test_same_cells_in_other_spellings_are_one_row(tmp_path):
    # Quoted and unquoted cells, 2 and 2.0, an empty cell, NA and a cell
    # missing from a short record: pandas reads each group as one row.
    text = 'a,b,c\n"x",2,z\nx,2.0,z\n"x",2,"z"\n"p, q",1,\n"p, q",1,NA\n"p, q",1\ny,3,w\n'
    path = tmp_path / "spellings.csv"
    path.write_text(text)
    reference = pd.read_csv(path)
    assert int(reference.duplicated().sum()) == 4
    result = quarn.profile(path).to_dict()
    assert count_fields(result["duplicate_rows"]) == {"count": 4, "estimated": False, "error": 0}
    # Each group's first spelling stands for it.
    examples = sorted(result["duplicate_rows"]["examples"], key=lambda e: e["row"])
    assert examples == [
        {"count": 3, "row": ["p, q", "1", ""]},
        {"count": 3, "row": ["x", "2", "z"]},
    ]
    assert result["complete_rows"] == 4
    assert result["missing_patterns"] == [
        {"columns": ["c"], "count": 3, "share": 3 / 7, "error": 0}
    ]


def test_a_repeat_across_a_chunk_boundary_counts(tmp_path):
    # Two halves of distinct rows, the second repeating the first: every
    # repeat lies in another chunk than its first occurrence.
    half = [f"{i},v{i}" for i in range(20_000)]
    path = tmp_path / "halves.csv"
    path.write_text("i,v\n" + "\n".join(half + half) + "\n")
    for threads in (1, 2, 8):
        duplicates = csv_state(path, threads).duplicate_rows
        assert duplicates["count"] == 20_000
        # Every record occurs twice; the first occurrence is the one shown.
        assert [e["count"] for e in duplicates["examples"]] == [2] * 5
        assert all(e["at"] < path.stat().st_size // 2 for e in duplicates["examples"])


def test_merged_parts_equal_the_whole_and_save_round_trips(tmp_path, frame):
    first, second = frame.iloc[:25_000], frame.iloc[25_000:]
    whole = quarn.profile(pa.table(frame)).to_dict()
    merged = quarn.profile(pa.table(first)).merge(quarn.profile(pa.table(second)))
    for key in ("missing_patterns", "complete_rows"):
        assert merged.to_dict()[key] == whole[key], key
    # A merged profile counts the repeats across its parts exactly; their
    # records may sit in either source, so none is shown.
    merged_duplicates = merged.to_dict()["duplicate_rows"]
    assert count_fields(merged_duplicates) == count_fields(whole["duplicate_rows"])
    examples = whole["duplicate_rows"]["examples"]
    assert merged_duplicates["examples"] == [{**e, "row": None} for e in examples]
    saved = merged.to_bytes()
    assert saved[8:12] == struct.pack("<I", _engine.format_version())
    loaded = quarn.Profile.from_bytes(saved).to_dict()
    for key in ("missing_patterns", "complete_rows"):
        assert loaded[key] == whole[key], key
    # Saved profiles keep the count, not the repeated records.
    assert count_fields(loaded["duplicate_rows"]) == count_fields(whole["duplicate_rows"])
    assert loaded["duplicate_rows"]["examples"] == []
    assert whole["duplicate_rows"]["count"] == int(frame.duplicated().sum())


def test_unknown_where_not_counted(tmp_path, frame):
    path = tmp_path / "small.csv"
    frame.iloc[:500].to_csv(path, index=False)
    minimal = quarn.profile(path, minimal=True).to_dict()
    assert minimal["duplicate_rows"] is None
    assert minimal["missing_patterns"] is None and minimal["complete_rows"] is None
    for old in ("five_rows_v1.qprof", "five_rows_v2.qprof"):
        loaded = quarn.load(DATA / old).to_dict()
        assert loaded["duplicate_rows"] is None and loaded["missing_patterns"] is None
    # Other columns: the records cannot be compared, so a union knows none.
    narrower = quarn.profile(pa.table(frame.iloc[:500].drop(columns=["u"])))
    full = quarn.profile(pa.table(frame.iloc[:500]))
    union = full.merge(narrower, on_mismatch="union").to_dict()
    assert union["duplicate_rows"] is None and union["missing_patterns"] is None


def test_reports_show_duplicates_and_patterns(tmp_path):
    path = tmp_path / "dups.csv"
    path.write_text("a,b\n1,\n1,\n2,x\n2,x\n2,x\n3,\n")
    result = quarn.profile(path)
    as_dict = result.to_dict()
    (alert,) = [a for a in as_dict["alerts"] if a["kind"] == "duplicate_rows"]
    assert alert["value"] == 3
    assert "  duplicate rows: 3 (50.0%)" in str(result).splitlines()
    assert "  3 times: 2 | x" in str(result).splitlines()
    assert "  missing together: b (3 rows)" in str(result).splitlines()
    page = result.to_html()
    assert "duplicate rows" in page and "Missing together" in page
    assert "<h2>Duplicate rows</h2>" in page and "<td>x</td>" in page.split("Duplicate rows")[-1]


def test_arrow_cells_of_every_kind_count_once_in_records_and_distinct_counts():
    # Each cell is hashed once in its column's fold and that hash serves the
    # distinct count and the record hash alike. Cells that could part the two:
    # NaN stored as a value (missing, like a null), +-inf (a value of the
    # record), integers beyond 2^53 (kept
    # apart), booleans, timestamps, 64-bit-offset texts with empty ones, and
    # a column that is null throughout. Sliced batches start at an offset.
    rng = np.random.default_rng(11)
    n = 6000
    big = 2**53
    floats = np.array([0.5, 2.0, np.nan, np.inf, -np.inf])[rng.integers(0, 5, n)]
    columns = {
        "f": pa.array(floats, mask=rng.random(n) < 0.1),
        "i": pa.array(big + rng.integers(0, 3, n), mask=rng.random(n) < 0.1),
        "b": pa.array(rng.random(n) < 0.5, mask=rng.random(n) < 0.1),
        "ts": pa.array(rng.integers(0, 3, n) * 10**9, pa.timestamp("ns"), mask=rng.random(n) < 0.1),
        "s": pa.array(
            np.array(["", "a", "bc"], dtype=object)[rng.integers(0, 3, n)],
            pa.large_string(),
            mask=rng.random(n) < 0.1,
        ),
        "z": pa.nulls(n, pa.float64()),
    }
    table = pa.table(columns)

    def canonical(value):
        return None if value is None or (isinstance(value, float) and math.isnan(value)) else value

    records = [tuple(canonical(v) for v in row.values()) for row in table.to_pylist()]
    reference = pd.DataFrame(records, columns=table.column_names, dtype=object)
    for batches, threads in [(1, 1), (7, 2)]:
        run = BatchRun("t", threads=threads)
        for batch in table.to_batches(max_chunksize=math.ceil(n / batches)):
            run.consume(*batch.__arrow_c_array__())
        state = run.finish("t", False)
        assert state.duplicate_rows["count"] == n - len(set(records))
        assert_patterns_match(state.missing_patterns, reference)
    # Distinct counts: the shape's exact counts take +-inf as values; without
    # the shape the count is the sketch's, which takes finite numbers only.
    for minimal in (False, True):
        columns = quarn.profile(table, minimal=minimal).to_dict()["columns"]
        distinct = {c["name"]: c["unique_approx"] for c in columns}
        for name in table.column_names:
            values = {v for v in reference[name] if v is not None}
            if minimal:
                values -= {math.inf, -math.inf}
            assert distinct[name] == len(values), (name, minimal)
