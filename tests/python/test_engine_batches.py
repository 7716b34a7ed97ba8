"""quarn's parallel Arrow road: one profile for any thread count, batches owned and freed."""

import math

import arrow_export
import numpy as np
import pyarrow as pa
import pytest

from quarn._engine import BatchRun


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(11)
    n = 60_000
    x = rng.normal(1e6, 3.0, n)
    columns = {f"f{i}": x * (i + 1) + rng.normal(0, 1 + i, n) for i in range(6)}
    columns["i"] = pa.array(rng.integers(-1000, 1000, n), pa.int64())
    columns["m"] = pa.array(np.where(rng.random(n) < 0.2, np.nan, x), from_pandas=True)
    columns["s"] = pa.array(rng.choice(["a", "bb", "ccc", None], n))
    columns["b"] = pa.array(rng.random(n) < 0.3)
    return pa.table(columns)


def run_batches(batches, threads):
    run = BatchRun("t", threads=threads)
    for batch in batches:
        run.consume(*batch.__arrow_c_array__())
    return run.finish("t", False).assemble()


def test_same_profile_for_any_thread_count_and_close_to_one_pass(table):
    batches = table.to_batches(max_chunksize=3_000)
    one = run_batches(batches, 1)
    for threads in (2, 3, 8):
        assert run_batches(batches, threads) == one
    # kevrola_core folds every row into one accumulator; merging per batch
    # only reorders the rounding.
    single = arrow_export.profile_table(table, max_chunksize=3_000, file_name="t")
    for ours, theirs in zip(one["columns"], single.columns, strict=True):
        for field in ("total_count", "null_count", "unique_approx", "val_min", "val_max"):
            assert ours[field] == getattr(theirs, field), (ours["name"], field)
        for field in ("mean", "variance", "mean_str_len"):
            assert math.isclose(ours[field], getattr(theirs, field), rel_tol=1e-9)
        for field in ("skewness", "kurtosis"):  # dimensionless, near 0 here
            assert math.isclose(ours[field], getattr(theirs, field), abs_tol=1e-9)
    # Pairs of (almost) equal |r| may come in either order.
    assert sorted((c["col_a"], c["col_b"]) for c in one["correlations"]) == sorted(
        (c.col_a, c.col_b) for c in single.correlations
    )


def test_a_batch_with_other_columns_fails_the_run(table):
    run = BatchRun("t", threads=2)
    run.consume(*table.slice(0, 10).to_batches()[0].__arrow_c_array__())
    changed = table.slice(0, 10).set_column(0, "f0", pa.array(range(10), pa.int64()))
    with pytest.raises(RuntimeError, match="column format changed: column=0 expected=g got=l"):
        run.consume(*changed.to_batches()[0].__arrow_c_array__())


def test_batches_are_freed_once_profiled(table):
    baseline = pa.total_allocated_bytes()
    copy = pa.concat_tables([table, table]).combine_chunks()
    assert pa.total_allocated_bytes() > baseline
    run = BatchRun("t", threads=2)
    for batch in copy.to_batches(max_chunksize=5_000):
        run.consume(*batch.__arrow_c_array__())
    del copy, batch  # slices of one buffer: the last one would keep it all
    run.finish("t", False)
    # Nothing of the batches' 8 MB is held; the first schema (kept to read
    # every batch with) is a few kilobytes.
    assert pa.total_allocated_bytes() - baseline < 64 * 1024
    # The state was handed over: the run takes nothing more.
    with pytest.raises(RuntimeError, match="already finished"):
        run.consume(*table.to_batches()[0].__arrow_c_array__())
    with pytest.raises(RuntimeError, match="already finished"):
        run.finish("t", False)
