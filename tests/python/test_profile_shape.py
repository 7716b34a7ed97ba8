"""The shape of every column from quarn's engine: quantiles, histogram, top values, kinds.

The references are exact: numpy's sorted data for ranks, pandas'
value_counts for frequencies, and the same table read by the CSV road and
the Arrow road.
"""

import math

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

import quarn
from quarn._engine import BatchRun, CsvRun
from quarn.records import SHAPE_FIELDS

QUANTILES = {"p1": 0.01, "p5": 0.05, "p25": 0.25, "p50": 0.5, "p75": 0.75, "p95": 0.95, "p99": 0.99}
ROWS = 120_000


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(2024)
    heavy = rng.lognormal(3.0, 1.5, ROWS)
    gappy = rng.normal(-5.0, 40.0, ROWS)
    gappy[rng.random(ROWS) < 0.15] = np.nan
    # Geometric weights: the ten most frequent of 600 values have distinct counts.
    weights = 0.985 ** np.arange(600)
    ties = rng.choice(np.arange(600) - 200, ROWS, p=weights / weights.sum())
    return pd.DataFrame({"heavy": heavy, "gappy": gappy, "ties": ties})


@pytest.fixture(scope="module")
def csv_file(tmp_path_factory, frame):
    path = tmp_path_factory.mktemp("shape") / "numbers.csv"
    # repr-exact floats, so both roads see the same doubles.
    frame.to_csv(path, index=False, float_format="%.17g")
    return path


def csv_columns(path, threads):
    state = CsvRun(str(path), threads=threads).run()
    assert state.report["chunks"] == threads
    return {c["name"]: c for c in state.assemble()["columns"]}


def arrow_columns(frame, batches):
    table = pa.Table.from_pandas(frame, preserve_index=False)
    run = BatchRun("t", threads=2)
    parts = table.to_batches(max_chunksize=math.ceil(len(frame) / batches))
    assert len(parts) == batches
    for batch in parts:
        run.consume(*batch.__arrow_c_array__())
    return {c["name"]: c for c in run.finish("t", False).assemble()["columns"]}


def assert_shape_holds(column, values):
    """Quantiles within 1% of rank of the exact ones, histogram adding up."""
    data = np.sort(values[np.isfinite(values)])
    n = len(data)
    for key, q in QUANTILES.items():
        v = column["quantiles"][key]
        # Ties make a value cover a rank interval; the quantile's rank is in it.
        low = np.searchsorted(data, v, "left") / n
        high = np.searchsorted(data, v, "right") / n
        assert low - 0.01 <= q <= high + 0.01, (column["name"], key, v, low, high)
    assert column["first"] == data[0] and column["last"] == data[-1]
    assert column["iqr"] == pytest.approx(column["quantiles"]["p75"] - column["quantiles"]["p25"])
    histogram = column["histogram"]
    assert sum(histogram["counts"]) == n
    assert len(histogram["edges"]) == len(histogram["counts"]) + 1
    assert histogram["edges"][0] == data[0] and histogram["edges"][-1] == data[-1]
    assert column["zeros"] == int(np.sum(data == 0))
    assert column["negatives"] == int(np.sum(data < 0))


def assert_exact_top_values(column, values):
    counts = pd.Series(values).value_counts()
    top = column["top_values"]
    assert [entry["count"] for entry in top] == list(counts.iloc[: len(top)])
    for entry in top:
        assert entry["error"] == 0
        assert entry["count"] == counts[entry["value"]]
        assert entry["share"] == pytest.approx(entry["count"] / len(values))


@pytest.mark.parametrize("parts", [1, 2, 8])
def test_both_roads_give_quantiles_histograms_and_exact_top_values(frame, csv_file, parts):
    for columns in (csv_columns(csv_file, parts), arrow_columns(frame, parts)):
        for name in ("heavy", "gappy", "ties"):
            assert_shape_holds(columns[name], frame[name].to_numpy(dtype=float))
        assert_exact_top_values(columns["ties"], frame["ties"].to_numpy())
        assert [columns[n]["kind"] for n in ("heavy", "gappy", "ties")] == ["float", "float", "int"]


def test_same_table_gives_same_kinds_and_top_values_from_csv_parquet_and_pandas(tmp_path):
    rng = np.random.default_rng(3)
    n = 3000
    df = pd.DataFrame(
        {
            "count": rng.integers(0, 12, n),
            "price": np.round(rng.choice([1.25, 2.5, 9.99, 0.5], n), 2),
            "colour": rng.choice(["red", "green", "blue"], n),
            "day": [f"2024-02-{d:02d}" for d in rng.integers(1, 30, n)],
            "at": [f"2024-02-01T{h:02d}:30:00" for h in rng.integers(0, 24, n)],
            "flag": rng.random(n) < 0.3,
            "code": [f"K{i}" for i in range(n)],
            "note": [f"a longer note that says nothing much, number {i % 700}" for i in range(n)],
        }
    )
    csv_path = tmp_path / "t.csv"
    df.to_csv(csv_path, index=False)
    parquet_path = tmp_path / "t.parquet"
    df.to_parquet(parquet_path)
    profiles = [quarn.profile(csv_path), quarn.profile(parquet_path), quarn.profile(df)]
    kinds = [{c.name: c.kind for c in p.columns} for p in profiles]
    assert kinds[0] == {
        "count": "int",
        "price": "float",
        "colour": "categorical",
        "day": "date",
        "at": "datetime",
        "flag": "bool",
        "code": "id",
        "note": "text",
    }
    assert kinds[1] == kinds[0] and kinds[2] == kinds[0]
    # Exact (up to 1024 distinct values) top values do not depend on how the
    # rows were cut; the unique codes' summary does, within its error bound.
    tops = [{c.name: c.top_values for c in p.columns if c.name != "code"} for p in profiles]
    assert tops[1] == tops[0] and tops[2] == tops[0]
    by_name = {c.name: c for c in profiles[0].columns}
    assert by_name["day"].quantiles["p50"].startswith("2024-02-")
    # Dates stored as dates give the same top values, tied ones in date order.
    typed_path = tmp_path / "typed.parquet"
    df.assign(day=pd.to_datetime(df["day"]).dt.date).to_parquet(typed_path)
    typed = {c.name: c for c in quarn.profile(typed_path).columns}["day"]
    assert typed.kind == "date" and typed.top_values == by_name["day"].top_values
    counts = [v["count"] for v in typed.top_values]
    assert len(set(counts)) < len(counts), "the sample should hold tied counts"
    assert by_name["flag"].top_values[0]["value"] is False
    assert_exact_top_values({"top_values": by_name["count"].top_values}, df["count"].to_numpy())


def test_codes_mixed_cells_and_not_applicable_statistics(tmp_path):
    path = tmp_path / "codes.csv"
    rows = ["zip,score,word"] + [
        f"0{500 + i % 40},{i % 5 if i != 7 else 'n/a!'},w{i % 3}" for i in range(80)
    ]
    path.write_text("\n".join(rows) + "\n")
    columns = {c.name: c for c in quarn.profile(path).columns}
    assert columns["zip"].kind == "id"
    assert columns["score"].kind == "mixed"
    word = columns["word"]
    assert word.kind == "categorical"
    # A statistic that does not apply is None, never 0.
    assert word.quantiles is None and word.zeros is None and word.histogram is None
    assert (word.min_chars, word.max_chars, word.mean_chars, word.empty_texts) == (2, 2, 2.0, 0)
    assert columns["zip"].min_chars is None


def test_minimal_profile_keeps_the_moments_and_drops_the_shape(csv_file, frame):
    full = quarn.profile(csv_file)
    minimal = quarn.profile(csv_file, minimal=True)
    minimal_arrow = quarn.profile(frame, minimal=True)
    for profile in (minimal, minimal_arrow):
        for column in profile.columns:
            assert all(getattr(column, field) is None for field in SHAPE_FIELDS)
    full_dict, minimal_dict = full.to_dict(), minimal.to_dict()
    for a, b in zip(full_dict["columns"], minimal_dict["columns"], strict=True):
        assert {k: v for k, v in a.items() if k not in SHAPE_FIELDS} == {
            k: v for k, v in b.items() if k not in SHAPE_FIELDS
        }
    table = full.to_pandas()
    assert list(table["kind"]) == ["float", "float", "int"]
    assert table["quantiles"][0]["p50"] == full.columns[0].quantiles["p50"]


def test_infinite_values_are_counted_apart_and_json_stays_valid():
    table = pa.table({"x": [1.0, math.inf, -math.inf, 2.0, math.inf, None]})
    column = quarn.profile(table).columns[0]
    assert column.infinite == 3
    assert column.histogram is not None and sum(column.histogram["counts"]) == 2
    assert (column.first, column.last) == (1.0, 2.0)
    assert column.top_values[0] == {"value": math.inf, "count": 2, "share": 0.4, "error": 0}
    # A value, not a missing cell: in the counts, the distinct values and the flags.
    assert (column.null_count, column.non_null_count, column.unique_approx) == (1, 5, 4)
    quarn.profile(table).to_json()  # infinite top values become null, not invalid JSON
    frame = pd.DataFrame({"x": [1.0, math.inf, -math.inf, math.nan], "y": [1.0, 2.0, 3.0, 4.0]})
    profile = quarn.profile(frame)
    column = profile.columns[0]
    assert (column.null_pct, column.is_constant, column.unique_approx) == (25.0, False, 3)
    assert (profile.total_null_cells, profile.overall_null_pct) == (1, 12.5)
    assert "constant" not in {alert["kind"] for alert in profile.alerts}
    # Minimal profiles keep no shape, so their infinities stay missing cells.
    assert quarn.profile(frame, minimal=True).columns[0].null_count == 3


@pytest.mark.parametrize("arrow_type", [pa.string(), pa.large_string()])
def test_arrow_texts_of_every_short_length_count_as_pandas_counts(arrow_type):
    # Words of 1 to 14 bytes, some multibyte and some sharing their first 8
    # bytes, packed side by side: a word's first and last 8 bytes are read
    # whole, next to its neighbours' bytes. The batches are slices, so they
    # start at an offset, and the last words of each end near its bytes' end.
    # Every count is exact (fewer than 1024 distinct texts).
    rng = np.random.default_rng(8)
    words = ["x" * k for k in range(1, 15)] + ["é" * k for k in range(1, 6)]
    words += ["abcdefgh" + "y" * k for k in range(1, 7)] + ["", " "]
    values = [words[i] for i in rng.integers(0, len(words), 20_000)]
    table = pa.table({"s": pa.array(values, type=arrow_type)}).slice(5)
    run = BatchRun("t", threads=2)
    for batch in table.to_batches(max_chunksize=1999):
        run.consume(*batch.__arrow_c_array__())
    column = run.finish("t", False).assemble()["columns"][0]
    kept = values[5:]
    counts = pd.Series(kept).value_counts()
    assert column["top_values"], column
    for entry in column["top_values"]:
        assert (entry["count"], entry["error"]) == (counts[entry["value"]], 0)
    assert [e["count"] for e in column["top_values"]] == list(
        counts.iloc[: len(column["top_values"])]
    )
    chars = [len(v) for v in kept]
    assert (column["min_chars"], column["max_chars"]) == (min(chars), max(chars))
    assert column["mean_chars"] == pytest.approx(np.mean(chars))
    assert column["empty_texts"] == counts[""]
    assert column["unique_approx"] == len(counts)
