"""The correlation matrix: every numeric pair's r, the threshold that lists pairs."""

import json
import math

import arrow_export
import numpy as np
import pyarrow as pa
import pytest

import quarn


def _table(rows=3000, seed=7):
    rng = np.random.default_rng(seed)
    base = rng.normal(size=rows)
    columns = {
        "base": base,
        "follows": 3.0 * base + rng.normal(scale=0.4, size=rows),
        "opposes": -0.5 * base + rng.normal(scale=0.5, size=rows),
        "noise": rng.normal(size=rows),
        "epoch": 1.7e9 + 1e3 * base + rng.normal(scale=300, size=rows),
        "counts": rng.integers(0, 50, size=rows),
        "constant": np.full(rows, 4.0),
    }
    arrays = {}
    for name, values in columns.items():
        # Gaps in different rows per column: each pair has its own complete rows.
        missing = rng.random(rows) < 0.1
        arrays[name] = pa.array(values, mask=missing if name != "constant" else None)
    arrays["label"] = pa.array([f"t{i % 9}" for i in range(rows)])
    return pa.table(arrays)


@pytest.fixture(scope="module")
def table():
    return _table()


@pytest.fixture(scope="module")
def profile(table):
    return quarn.profile(table, name="pairs")


def _complete_rows_r(table, a, b):
    x = table[a].to_numpy(zero_copy_only=False).astype(float)
    y = table[b].to_numpy(zero_copy_only=False).astype(float)
    both = ~np.isnan(x) & ~np.isnan(y)
    return np.corrcoef(x[both], y[both])[0, 1]


def test_matrix_matches_numpy_on_each_pairs_complete_rows(table, profile):
    matrix = profile.correlation_matrix()
    numeric = ["base", "follows", "opposes", "noise", "epoch", "counts", "constant"]
    assert list(matrix.columns) == list(matrix.index) == numeric
    for a in numeric:
        for b in numeric:
            if "constant" in (a, b):
                # No spread: no r, rather than a misleading 0.
                assert math.isnan(matrix.loc[a, b])
            elif a == b:
                assert matrix.loc[a, b] == 1.0
            else:
                assert matrix.loc[a, b] == pytest.approx(_complete_rows_r(table, a, b), abs=1e-12)
    assert np.array_equal(matrix.to_numpy(), matrix.to_numpy().T, equal_nan=True)


def test_listed_pairs_are_the_matrix_entries_above_the_threshold(table, profile):
    matrix = profile.correlation_matrix()
    listed = {(p.col_a, p.col_b): p.r for p in profile.correlations}
    # The engine's own list (the assembly) holds the same pairs and r to the bit.
    engine = {(p["col_a"], p["col_b"]): p["r"] for p in profile._state.assemble()["correlations"]}
    assert listed == engine
    assert listed and all(matrix.loc[a, b] == r for (a, b), r in listed.items())
    expected = {
        (a, b)
        for i, a in enumerate(matrix.columns)
        for b in matrix.columns[i + 1 :]
        if abs(matrix.loc[a, b]) >= 0.7
    }
    assert set(listed) == expected
    everything = quarn.profile(table, correlation_threshold=0.0)
    assert len(everything.correlations) == 15  # 6 columns with a spread: 6 * 5 / 2 pairs
    rs = [abs(p.r) for p in everything.correlations]
    assert rs == sorted(rs, reverse=True)
    assert {p.strength for p in everything.correlations} >= {"very_strong", "very_weak"}
    assert quarn.profile(table, correlation_threshold=1).correlations == []


def test_csv_and_arrow_roads_give_the_same_matrix(tmp_path, table):
    path = tmp_path / "pairs.csv"
    table.to_pandas().to_csv(path, index=False)
    from_csv = quarn.profile(str(path)).correlation_matrix()
    from_arrow = quarn.profile(table).correlation_matrix()
    # pandas writes the integer column with gaps as floats; both sides read numbers.
    assert list(from_csv.columns) == list(from_arrow.columns)
    assert np.allclose(from_csv.to_numpy(), from_arrow.to_numpy(), atol=1e-12, equal_nan=True)


def test_matrix_in_the_dict_and_json_and_back(profile):
    as_dict = profile.to_dict()
    matrix = as_dict["correlation_matrix"]
    names = list(profile.correlation_matrix().columns)
    assert matrix["columns"] == names and len(matrix["r"]) == len(names)
    assert matrix["r"][names.index("constant")][0] is None  # NaN becomes null
    assert json.loads(profile.to_json())["correlation_matrix"] == matrix
    copy = quarn.Profile(json.loads(profile.to_json()))
    assert copy.correlations == profile.correlations
    assert copy.correlation_matrix().equals(profile.correlation_matrix())


def test_profiles_without_pair_sums_have_no_matrix(table):
    native = quarn.Profile(arrow_export.profile_table(table.select(["base", "follows"])))
    assert native.correlation_matrix() is None
    assert native.to_dict()["correlation_matrix"] is None
    assert [(p.col_a, p.col_b) for p in native.correlations] == [("base", "follows")]
    # Without a matrix a threshold can only narrow what the source listed.
    native.correlation_threshold = 0.995
    assert native.correlations == []


@pytest.mark.parametrize(
    ("threshold", "error"),
    [
        (-0.1, ValueError),
        (1.5, ValueError),
        (math.nan, ValueError),
        ("0.5", TypeError),
        (True, TypeError),
        (None, TypeError),
    ],
)
def test_threshold_must_be_a_number_in_0_1(threshold, error):
    with pytest.raises(error, match="correlation_threshold"):
        quarn.profile(pa.table({"a": [1.0, 2.0]}), correlation_threshold=threshold)
