"""profile() end to end: every field of a generated file against numpy, scipy
and pandas, which parse and compute independently of the native core."""

import math

import numpy as np
import pandas as pd
import pytest
from profile_files import NULL_MARKERS, write_csv
from scipy import stats

import kevrola_core

ROWS = 4000
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
# Column name -> the type the first cell decides.
TYPES = {
    "ints": "int",
    "floats": "float",
    "twice": "float",
    "opposed": "float",
    "skewed": "float",
    "noise": "float",
    "ids": "int",
    "words": "str",
    "dates": "str",
    "flag": "bool",
    "constant": "int",
    "missing": "unknown",
}


def make_cells(seed: int = 11) -> dict[str, list[str]]:
    rng = np.random.default_rng(seed)
    n = ROWS

    def fmt(values):
        return [repr(float(v)) for v in values]

    def with_missing(cells, share):
        # Row 0 stays present so that it decides every column's type.
        drop = rng.random(n) < share
        drop[0] = False
        markers = rng.choice(NULL_MARKERS, n)
        return [str(markers[i]) if drop[i] else cell for i, cell in enumerate(cells)]

    floats = rng.normal(50.0, 12.0, n)
    words = []
    for i in range(n):
        word = WORDS[rng.integers(len(WORDS))] + str(rng.integers(300))
        # Some texts carry a delimiter and must be quoted.
        words.append(f'"{word}, {i % 7}"' if i % 5 == 1 else word)
    days = pd.date_range("2020-01-01", periods=900, freq="D").strftime("%Y-%m-%d").to_list()
    return {
        "ints": with_missing([str(v) for v in rng.integers(-500, 500, n)], 0.08),
        "floats": with_missing(fmt(floats), 0.10),
        "twice": with_missing(fmt(2.0 * floats + rng.normal(0.0, 0.5, n)), 0.05),
        "opposed": fmt(-floats + rng.normal(0.0, 9.0, n)),
        "skewed": with_missing(fmt(np.round(rng.exponential(3.0, n), 3)), 0.02),
        "noise": fmt(rng.uniform(0.0, 1.0, n)),
        "ids": [str(i) for i in range(n)],
        "words": with_missing(words, 0.06),
        "dates": [days[i % len(days)] for i in range(n)],
        "flag": with_missing([["true", "false"][rng.integers(2)] for _ in range(n)], 0.25),
        "constant": ["7"] * n,
        "missing": with_missing(["NA"] * n, 1.0),
    }


@pytest.fixture(scope="module")
def cells():
    return make_cells()


@pytest.fixture(scope="module")
def oracle_frame(cells, tmp_path_factory):
    """The file as pandas reads it: missing markers become NaN, all else text."""
    path = write_csv(tmp_path_factory.mktemp("oracle") / "data.csv", list(cells), rows_of(cells))
    return pd.read_csv(path, dtype=str, na_values=NULL_MARKERS, keep_default_na=False)


def rows_of(cells):
    return [list(row) for row in zip(*cells.values(), strict=True)]


def numeric_values(series: pd.Series, type_str: str) -> np.ndarray:
    present = series.dropna()
    if type_str == "bool":
        return present.map({"true": 1.0, "false": 0.0}).to_numpy(dtype=float)
    return present.astype(float).to_numpy()


def expect_column(column, series: pd.Series, type_str: str):
    assert column.type_str == type_str
    total = len(series)
    present = series.dropna()
    nulls = total - len(present)
    assert (column.total_count, column.null_count) == (total, nulls)
    assert column.non_null_count == len(present)
    expected_null_pct = 100.0 if len(present) == 0 else nulls * 100.0 / total
    assert column.null_pct == pytest.approx(expected_null_pct, rel=1e-12)

    if type_str in ("int", "float", "bool"):
        values = numeric_values(series, type_str)
        distinct = len(set(values.tolist()))
        std = values.std(ddof=1)
        assert column.mean == pytest.approx(values.mean(), rel=1e-9)
        assert column.variance == pytest.approx(values.var(ddof=1), rel=1e-9, abs=1e-12)
        assert column.stddev == pytest.approx(std, rel=1e-9, abs=1e-12)
        if std > 1e-10:
            assert column.skewness == pytest.approx(stats.skew(values, bias=False), rel=1e-7)
            assert column.kurtosis == pytest.approx(
                stats.kurtosis(values, fisher=True, bias=False), rel=1e-7, abs=1e-9
            )
        else:
            assert (column.skewness, column.kurtosis) == (0.0, 0.0)
        assert (column.val_min, column.val_max) == (values.min(), values.max())
        assert column.range == values.max() - values.min()
        assert (column.min_str_len, column.max_str_len, column.mean_str_len) == (0, 0, 0.0)
    else:
        lengths = present.map(lambda s: len(s.encode())).to_numpy()
        distinct = present.nunique()
        if len(present):
            assert (column.min_str_len, column.max_str_len) == (lengths.min(), lengths.max())
            assert column.mean_str_len == pytest.approx(lengths.mean(), rel=1e-12)
        moments = (column.mean, column.variance, column.skewness, column.kurtosis)
        assert moments == (0.0, 0.0, 0.0, 0.0)
        assert (column.val_min, column.val_max, column.range) == (0.0, 0.0, 0.0)

    # The distinct count is an estimate: within 2% (and one) of the truth.
    assert abs(column.unique_approx - distinct) <= max(1, 0.02 * distinct)
    expected_unique_pct = column.unique_approx * 100.0 / len(present) if len(present) else 0.0
    assert column.unique_pct == pytest.approx(expected_unique_pct, rel=1e-12)
    assert column.has_high_nulls == (column.null_pct > 20.0)
    assert column.is_constant == (column.unique_approx < 2)
    assert column.is_high_cardinality == (column.unique_pct > 90.0)


def expected_correlations(frame: pd.DataFrame) -> dict[tuple[str, str], float]:
    names = [name for name in frame.columns if TYPES[name] in ("int", "float")]
    found = {}
    for i, a in enumerate(names):
        for b in names[i + 1 :]:
            both = frame[[a, b]].dropna().astype(float)
            if len(both) < 2:
                continue
            # A constant column has no correlation (NaN here, 0 in the profile).
            with np.errstate(invalid="ignore", divide="ignore"):
                r = np.corrcoef(both[a], both[b])[0, 1]
            if not math.isnan(r) and abs(r) >= 0.7:
                found[(a, b)] = r
    return found


@pytest.mark.parametrize("line_end", ["\n", "\r\n", "\r"], ids=["lf", "crlf", "lone_cr"])
def test_every_field_matches_an_independent_computation(cells, oracle_frame, tmp_path, line_end):
    path = write_csv(tmp_path / "data.csv", list(cells), rows_of(cells), line_end)
    p = kevrola_core.profile(str(path))

    assert (p.file_path, p.file_name) == (str(path), "data.csv")
    assert (p.num_rows, p.num_cols) == (ROWS, len(cells))
    assert p.is_sampled is False
    assert p.scan_time_ms > 0.0
    assert [c.name for c in p.columns] == list(cells)
    for column in p.columns:
        expect_column(column, oracle_frame[column.name], TYPES[column.name])

    numeric = sum(t in ("int", "float", "bool") for t in TYPES.values())
    assert (p.num_numeric, p.num_string) == (numeric, len(TYPES) - numeric)
    null_cells = int(oracle_frame.isna().sum().sum())
    assert (p.total_null_cells, p.total_cells) == (null_cells, ROWS * len(cells))
    assert p.overall_null_pct == pytest.approx(null_cells * 100.0 / (ROWS * len(cells)))

    expected = expected_correlations(oracle_frame)
    assert {("floats", "twice"), ("floats", "opposed")} <= set(expected)
    got = {(c.col_a, c.col_b): c for c in p.correlations}
    assert set(got) == set(expected)
    for pair, r in expected.items():
        c = got[pair]
        assert c.r == pytest.approx(r, rel=1e-9)
        assert c.direction == ("positive" if r > 0 else "negative")
        assert c.strength == ("very_strong" if abs(r) >= 0.9 else "strong")
    magnitudes = [abs(c.r) for c in p.correlations]
    assert magnitudes == sorted(magnitudes, reverse=True)


def test_type_is_decided_by_the_first_present_cell_of_the_whole_file(tmp_path):
    # Later cells that do not fit count as missing (numeric column) or as
    # text (text column), however the file is cut into chunks.
    rows = [["NA", "abc"], ["12", "4"], ["x", "2.5"], ["3.5", ""], ["", "zz"]]
    p = kevrola_core.profile(str(write_csv(tmp_path / "t.csv", ["num", "txt"], rows)))
    num, txt = p.columns
    assert (num.type_str, num.null_count, num.mean) == ("int", 3, 7.75)
    assert (txt.type_str, txt.null_count, txt.min_str_len, txt.max_str_len) == ("str", 1, 1, 3)
