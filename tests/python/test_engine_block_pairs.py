"""Pair sums of many numeric columns, summed as dense blocks: the same
correlations for any thread count and kernel variant, on both roads, and
equal to numpy's on the rows where both cells are numbers."""

import math

import numpy as np
import pyarrow as pa
import pytest

from quarn._engine import BatchRun, CsvRun

COLUMNS = 24
ROWS = 4_100  # several 512-row blocks per batch, none of them aligned


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(29)
    groups = rng.normal(0.0, 1.0, (ROWS, 4))
    data = {}
    for k in range(COLUMNS):
        # Six columns per shared factor, some far from zero, some negated.
        values = (-1.0) ** k * groups[:, k % 4] + rng.normal(0.0, 0.2 + 0.02 * k, ROWS)
        data[f"c{k}"] = values * 10.0 ** (k % 5) + (1e8 if k % 3 == 0 else 0.0)
    # Gaps the dense blocks cannot take: one null in one block, NaN and inf
    # in another, and a column with a null in every block.
    data["c1"] = pa.array(data["c1"], mask=np.arange(ROWS) == 2_000)
    data["c6"][[10, 600]] = [np.nan, np.inf]
    data["c11"] = pa.array(data["c11"], mask=np.arange(ROWS) % 97 == 0)
    data["n"] = pa.array(rng.integers(-50, 50, ROWS), pa.int64())
    return pa.table(data)


def run_batches(table, threads):
    run = BatchRun("t", threads=threads)
    for batch in table.to_batches(max_chunksize=1_500):
        run.consume(*batch.__arrow_c_array__())
    return run.finish("t", False).assemble()


def pairwise_complete_r(table):
    """numpy's r for every pair, on the rows where both cells are finite."""
    names = table.column_names
    columns = [table.column(n).to_numpy(zero_copy_only=False).astype(float) for n in names]
    result = {}
    for i, first in enumerate(names):
        for j in range(i + 1, len(names)):
            both = np.isfinite(columns[i]) & np.isfinite(columns[j])
            r = np.corrcoef(columns[i][both], columns[j][both])[0, 1]
            result[(first, names[j])] = float(r)
    return result


def test_same_pairs_for_any_thread_count_and_kernel(table, monkeypatch):
    one = run_batches(table, 1)
    assert len(one["correlations"]) > 40
    for threads in (2, 3):
        assert run_batches(table, threads) == one
    monkeypatch.setenv("QUARN_FORCE_SCALAR", "1")
    assert run_batches(table, 2) == one


def test_reported_pairs_match_numpy_on_both_roads(table, tmp_path):
    expected = {p: r for p, r in pairwise_complete_r(table).items() if abs(r) >= 0.7}
    assert all(abs(abs(r) - 0.7) > 1e-6 for r in expected.values())  # none on the cut
    path = tmp_path / "wide.csv"
    columns = [table.column(n).to_pylist() for n in table.column_names]
    lines = [",".join(table.column_names)]
    for row in zip(*columns, strict=True):
        lines.append(",".join(repr(v) if v is not None and math.isfinite(v) else "" for v in row))
    path.write_text("\n".join(lines) + "\n")
    roads = {
        "arrow": run_batches(table, 2),
        "csv": CsvRun(str(path), threads=2).run().assemble(),
    }
    for road, profile in roads.items():
        reported = {(c["col_a"], c["col_b"]): c["r"] for c in profile["correlations"]}
        assert reported.keys() == expected.keys(), road
        for pair, r in expected.items():
            assert math.isclose(reported[pair], r, abs_tol=1e-9), (road, pair)
