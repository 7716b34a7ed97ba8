"""ArrowProfiler fed with real pyarrow batches, checked against numpy/scipy."""

import itertools
import math
import re

import numpy as np
import pyarrow as pa
import pytest
from arrow_export import (
    CapsuleOnly,
    HandBuiltBatch,
    consume,
    exported_to_c,
    profile_batches,
    profile_table,
)
from scipy import stats

import kevrola_core
from quarn.records import COLUMN_FIELDS, DATASET_FIELDS

ROWS = 3000


def snapshot(profile):
    """Every value of a profile as plain Python data, for equality checks."""
    return {
        **{field: getattr(profile, field) for field in DATASET_FIELDS},
        "columns": [{f: getattr(c, f) for f in COLUMN_FIELDS} for c in profile.columns],
        "correlations": [
            (c.col_a, c.col_b, c.r, c.direction, c.strength) for c in profile.correlations
        ],
    }


def null_mask(rng, fraction=0.1):
    return rng.random(ROWS) < fraction


def sliced_batches(array: pa.Array, offset=7, chunk=1000):
    """The column minus its first rows, cut into batches: every child carries
    a non-zero offset into buffers shared with its neighbours."""
    table = pa.table({"x": array}).slice(offset)
    return table, table.to_batches(max_chunksize=chunk)


def expect_moments(column, values):
    values = np.asarray(values, dtype=np.float64)
    assert column.mean == pytest.approx(values.mean(), rel=1e-9, abs=1e-12)
    assert column.variance == pytest.approx(values.var(ddof=1), rel=1e-9)
    assert column.stddev == pytest.approx(values.std(ddof=1), rel=1e-9)
    assert column.skewness == pytest.approx(stats.skew(values, bias=False), rel=1e-7, abs=1e-9)
    kurtosis = stats.kurtosis(values, bias=False)
    assert column.kurtosis == pytest.approx(kurtosis, rel=1e-7, abs=1e-9)
    assert column.val_min == values.min()
    assert column.val_max == values.max()
    assert column.range == values.max() - values.min()


def expect_unique(column, exact):
    assert column.unique_approx == pytest.approx(exact, rel=0.02)


# --- Values by format -----------------------------------------------------------

NUMBER_CASES = [
    ("int8", pa.int8(), "int", lambda rng: rng.integers(-128, 128, ROWS, dtype=np.int8)),
    ("uint8", pa.uint8(), "int", lambda rng: rng.integers(0, 256, ROWS, dtype=np.uint8)),
    ("int16", pa.int16(), "int", lambda rng: rng.integers(-(2**15), 2**15, ROWS, dtype=np.int16)),
    ("uint16", pa.uint16(), "int", lambda rng: rng.integers(0, 2**16, ROWS, dtype=np.uint16)),
    ("int32", pa.int32(), "int", lambda rng: rng.integers(-(2**31), 2**31, ROWS, dtype=np.int32)),
    ("uint32", pa.uint32(), "int", lambda rng: rng.integers(0, 2**32, ROWS, dtype=np.uint32)),
    ("int64", pa.int64(), "int", lambda rng: rng.integers(-(10**12), 10**12, ROWS)),
    (
        "uint64",
        pa.uint64(),
        "int",
        lambda rng: rng.integers(0, 2**64 - 1, ROWS, dtype=np.uint64, endpoint=True),
    ),
    ("float16", pa.float16(), "float", lambda rng: rng.normal(3, 40, ROWS).astype(np.float16)),
    ("float32", pa.float32(), "float", lambda rng: rng.exponential(2, ROWS).astype(np.float32)),
    ("float64", pa.float64(), "float", lambda rng: rng.gamma(2.0, 3.0, ROWS)),
    ("bool", pa.bool_(), "bool", lambda rng: rng.random(ROWS) < 0.3),
]


@pytest.mark.parametrize(
    ("label", "arrow_type", "type_str", "make"), NUMBER_CASES, ids=[c[0] for c in NUMBER_CASES]
)
def test_numeric_formats_match_numpy(label, arrow_type, type_str, make):
    rng = np.random.default_rng(len(label))
    values = make(rng)
    mask = null_mask(rng)
    table, batches = sliced_batches(pa.array(values, type=arrow_type, mask=mask))
    column = profile_batches(batches).columns[0]

    kept = ~mask[7:]
    present = values[7:][kept].astype(np.float64)  # uint64 rounds to nearest, as in the core
    assert column.type_str == type_str
    assert column.total_count == table.num_rows
    assert column.null_count == table.num_rows - present.size
    expect_moments(column, present)
    expect_unique(column, np.unique(present.view(np.uint64)).size)
    assert (column.min_str_len, column.max_str_len, column.mean_str_len) == (0, 0, 0.0)


def test_complete_boolean_column_is_not_missing():
    profile = profile_batches([pa.record_batch({"flag": [True, False, True, True]})])
    (column,) = profile.columns
    assert (column.type_str, column.null_count, column.null_pct) == ("bool", 0, 0.0)
    assert not column.has_high_nulls
    assert column.mean == 0.75
    assert column.unique_approx == 2
    assert profile.num_numeric == 1


TEXT_WORDS = ["", "a", "héllo", "日本語", "zebra", "quarn-profile", "x" * 40]


@pytest.mark.parametrize(
    ("arrow_type", "encode"),
    [
        (pa.string(), str),
        (pa.large_string(), str),
        (pa.binary(), str.encode),
        (pa.large_binary(), str.encode),
    ],
    ids=["string", "large_string", "binary", "large_binary"],
)
def test_text_formats_measure_bytes(arrow_type, encode):
    rng = np.random.default_rng(11)
    words = [
        TEXT_WORDS[i] + ("" if i < 3 else str(n))
        for n, i in enumerate(rng.integers(0, len(TEXT_WORDS), ROWS))
    ]
    mask = null_mask(rng)
    array = pa.array([encode(w) for w in words], type=arrow_type, mask=mask)
    table, batches = sliced_batches(array)
    column = profile_batches(batches).columns[0]

    present = [w for w, missing in zip(words[7:], mask[7:], strict=True) if not missing]
    lengths = np.array([len(w.encode()) for w in present])
    assert column.type_str == "str"
    assert column.null_count == table.num_rows - len(present)
    assert column.min_str_len == lengths.min() == 0
    assert column.max_str_len == lengths.max()
    assert column.mean_str_len == pytest.approx(lengths.mean(), rel=1e-12)
    expect_unique(column, len(set(present)))
    assert (column.mean, column.variance, column.val_max) == (0.0, 0.0, 0.0)


DATETIME_TYPES = [
    (pa.date32(), pa.int32()),
    (pa.date64(), pa.int64()),
    (pa.time32("s"), pa.int32()),
    (pa.time32("ms"), pa.int32()),
    (pa.time64("us"), pa.int64()),
    (pa.time64("ns"), pa.int64()),
    (pa.timestamp("s"), pa.int64()),
    (pa.timestamp("ms", "Europe/Paris"), pa.int64()),
    (pa.timestamp("us", "UTC"), pa.int64()),
    (pa.timestamp("ns"), pa.int64()),
]


@pytest.mark.parametrize(
    ("arrow_type", "storage"), DATETIME_TYPES, ids=[str(t) for t, _ in DATETIME_TYPES]
)
def test_datetime_formats_count_nulls_and_distinct_values(arrow_type, storage):
    rng = np.random.default_rng(5)
    raw = rng.integers(0, 86_000, ROWS)
    raw[::10] = 42  # repeated values
    mask = null_mask(rng, 0.3)
    array = pa.array(raw, type=storage, mask=mask).view(arrow_type)
    table, batches = sliced_batches(array)
    column = profile_batches(batches).columns[0]

    present = raw[7:][~mask[7:]]
    assert column.type_str == "datetime"
    assert column.null_count == table.num_rows - present.size
    assert column.null_pct == pytest.approx(100 * (1 - present.size / table.num_rows))
    assert column.has_high_nulls == (column.null_pct > 20)
    expect_unique(column, np.unique(present).size)
    assert (column.min_str_len, column.max_str_len, column.mean_str_len) == (0, 0, 0.0)
    assert (column.mean, column.val_min, column.val_max) == (0.0, 0.0, 0.0)


def test_nanosecond_timestamps_beyond_double_precision_stay_distinct():
    base = 2**60  # doubles of this size are 256 apart
    array = pa.array([base, base + 1, base + 2, base + 3], pa.int64()).view(pa.timestamp("ns"))
    column = profile_batches([pa.record_batch({"t": array})]).columns[0]
    assert column.unique_approx == 4


UNREAD_ARRAYS = {
    "duration": pa.array([1, 2, 3], pa.duration("s")),
    "decimal": pa.array([1, 2, 3], pa.decimal128(10, 2)),
    "list": pa.array([[1], [2, 3], []]),
    "null": pa.nulls(3),
    "interval": pa.array([(1, 2, 3)] * 3, pa.month_day_nano_interval()),
    "string_view": pa.array(["a", "b", "c"], pa.string_view()),
    "struct": pa.array([{"a": 1}] * 3),
}


@pytest.mark.parametrize("label", list(UNREAD_ARRAYS))
def test_unread_formats_count_every_cell_missing(label):
    column = profile_batches([pa.record_batch({"x": UNREAD_ARRAYS[label]})]).columns[0]
    assert column.type_str == "unknown"
    assert (column.total_count, column.null_count, column.unique_approx) == (3, 3, 0)


def test_dictionary_column_is_profiled_through_its_indices():
    array = pa.array(["b", "a", "b", "c", None, "b"]).dictionary_encode()
    column = profile_batches([pa.record_batch({"d": array})]).columns[0]
    indices = array.indices.drop_null().to_numpy()
    assert column.type_str == "int"
    assert column.null_count == 1
    assert column.mean == pytest.approx(indices.mean())
    assert column.unique_approx == 3


@pytest.mark.parametrize(
    "arrow_type", [pa.int64(), pa.float64(), pa.string(), pa.bool_(), pa.timestamp("us")]
)
def test_all_null_children(arrow_type):
    profile = profile_batches([pa.record_batch({"x": pa.nulls(50, arrow_type)})])
    (column,) = profile.columns
    assert (column.total_count, column.null_count, column.non_null_count) == (50, 50, 0)
    assert column.null_pct == 100.0
    assert column.unique_approx == 0
    assert column.has_high_nulls and column.is_constant
    assert profile.overall_null_pct == 100.0


def test_non_finite_floats_are_missing_and_left_out_of_pairs():
    rng = np.random.default_rng(3)
    x = rng.normal(0, 1, ROWS)
    y = 2 * x + 1
    x[5::97] = np.nan
    x[9::131] = np.inf
    y[13::89] = -np.inf
    mask_y = null_mask(rng, 0.05)
    y_with_garbage = np.where(mask_y, 1e12, y)  # under the nulls: would break r if read
    profile = profile_batches(
        pa.table({"x": x, "y": pa.array(y_with_garbage, mask=mask_y)}).to_batches(700)
    )
    cx, cy = profile.columns
    assert cx.null_count == np.count_nonzero(~np.isfinite(x))
    assert cy.null_count == np.count_nonzero(mask_y | ~np.isfinite(y))
    expect_moments(cx, x[np.isfinite(x)])

    both = np.isfinite(x) & np.isfinite(y) & ~mask_y
    (pair,) = profile.correlations
    assert (pair.col_a, pair.col_b, pair.direction, pair.strength) == (
        "x",
        "y",
        "positive",
        "very_strong",
    )
    assert pair.r == pytest.approx(np.corrcoef(x[both], y[both])[0, 1], abs=1e-12)


def test_pairs_span_every_numeric_width_but_not_booleans():
    x = np.arange(200)
    table = pa.table(
        {
            "small": pa.array(x % 100, pa.int16()),
            "flag": pa.array(x % 100 >= 50),  # r with "small" is about 0.87
            "half": pa.array((x % 100) * 2, pa.float16()),
            "big": pa.array(1000 - (x % 100), pa.uint64()),
            "word": pa.array([str(v) for v in x]),
        }
    )
    profile = profile_table(table)
    found = {(c.col_a, c.col_b): c.direction for c in profile.correlations}
    assert found == {
        ("small", "half"): "positive",
        ("small", "big"): "negative",
        ("half", "big"): "negative",
    }


# --- Batches and finalisation --------------------------------------------------------


def mixed_table(rng, rows=ROWS):
    ints = rng.integers(-500, 500, rows)
    floats = ints * 0.25 + rng.normal(0, 10, rows)
    words = [f"w{v % 37}" * (1 + v % 3) for v in ints]
    return pa.table(
        {
            "i": pa.array(ints, mask=null_mask(rng)),
            "f": pa.array(floats, mask=null_mask(rng)),
            "s": pa.array(words, mask=null_mask(rng)),
        }
    )


def expect_same_statistics(a, b):
    """Two profiles of the same rows: counts exactly, moments up to rounding."""
    assert [c.name for c in a.columns] == [c.name for c in b.columns]
    for ca, cb in zip(a.columns, b.columns, strict=True):
        for field in COLUMN_FIELDS:
            va, vb = getattr(ca, field), getattr(cb, field)
            if isinstance(va, float):
                assert va == pytest.approx(vb, rel=1e-9, abs=1e-9), (ca.name, field)
            else:
                assert va == vb, (ca.name, field)
    assert [(c.col_a, c.col_b) for c in a.correlations] == [
        (c.col_a, c.col_b) for c in b.correlations
    ]
    for ca, cb in zip(a.correlations, b.correlations, strict=True):
        assert ca.r == pytest.approx(cb.r, rel=1e-12)


def test_batch_boundaries_do_not_change_the_profile():
    table = mixed_table(np.random.default_rng(1))
    whole = profile_table(table)
    empty = pa.RecordBatch.from_pylist([], schema=table.schema)
    pieces = [empty, *table.slice(0, 1).to_batches(), empty, *table.slice(1).to_batches(333)]
    expect_same_statistics(profile_batches(pieces), whole)
    assert [c.name for c in whole.columns] == ["i", "f", "s"]
    assert len(whole.correlations) == 1


def test_finalize_before_any_batch():
    profile = kevrola_core.ArrowProfiler("data/events.arrow", 42).finalize()
    assert isinstance(profile, kevrola_core.DatasetProfile)
    assert snapshot(profile) == {
        "file_name": "data/events.arrow",
        "file_path": "data/events.arrow",
        "num_rows": 42,
        "num_cols": 0,
        "num_numeric": 0,
        "num_string": 0,
        "overall_null_pct": 0.0,
        "total_null_cells": 0,
        "total_cells": 0,
        "scan_time_ms": 0.0,
        "is_sampled": False,
        "columns": [],
        "correlations": [],
    }


def test_finalize_twice_and_between_batches():
    table = mixed_table(np.random.default_rng(2))
    first, second = table.to_batches(ROWS // 2)
    profiler = kevrola_core.ArrowProfiler("t", ROWS)
    consume(profiler, first)
    a, b = profiler.finalize(), profiler.finalize()
    assert a is not b
    assert snapshot(a) == snapshot(b)
    assert a.columns[0].total_count == ROWS // 2

    consume(profiler, second)
    expect_same_statistics(profiler.finalize(), profile_table(table))


@pytest.mark.parametrize("total_rows", [10, 0])
def test_row_total_is_the_constructor_argument(total_rows):
    batch = pa.record_batch({"a": pa.array([1, None, 3, 4]), "b": pa.array([None, None, "x", "y"])})
    profile = profile_batches([batch], total_rows=total_rows)
    assert profile.num_rows == total_rows
    assert profile.total_cells == total_rows * 2
    assert profile.total_null_cells == 3
    expected_pct = 300 / profile.total_cells if profile.total_cells > 0 else 0.0
    assert profile.overall_null_pct == pytest.approx(expected_pct)
    assert [c.total_count for c in profile.columns] == [4, 4]


def test_row_total_must_be_non_negative_and_fit_the_cell_total():
    with pytest.raises(ValueError) as info:
        kevrola_core.ArrowProfiler("t", -3)
    assert str(info.value) == "[quarn] Arrow row total is negative: total_rows=-3"

    profiler = kevrola_core.ArrowProfiler("x", 2**62)
    with pytest.raises(OverflowError) as info:
        consume(profiler, pa.record_batch({name: [1, 2] for name in "abcd"}))
    assert str(info.value) == (
        "[quarn] Arrow row total times column count does not fit in 64 bits: "
        f"total_rows={2**62} columns=4"
    )
    assert profiler.finalize().num_cols == 0
    consume(profiler, pa.record_batch({"a": [1, 2]}))
    profile = profiler.finalize()
    assert (profile.num_cols, profile.total_cells) == (1, 2**62)


# --- Struct arrays with an offset of their own -----------------------------------------


def struct_rows(rng, rows):
    """Columns of every reader kind with nulls; each cut from a longer array so
    that the children carry offsets of their own as well."""
    ints = pa.array(rng.integers(-100, 100, rows + 5), mask=rng.random(rows + 5) < 0.2)
    floats = pa.array(rng.normal(0, 1, rows + 3), mask=rng.random(rows + 3) < 0.2)
    words = pa.array([f"w{v}" * (v % 4) for v in rng.integers(0, 50, rows + 1)])
    flags = pa.array(rng.random(rows + 9) < 0.5, mask=rng.random(rows + 9) < 0.2)
    return {
        "i": ints.slice(5),
        "f": floats.slice(3),
        "s": pa.array(words.to_pylist(), pa.large_string()).slice(1),
        "b": flags.slice(9),
    }


def direct_profile(columns, start, stop):
    """The profile of rows [start, stop) built as a new, unsliced batch."""
    fresh = {
        name: pa.array(array.to_pylist()[start:stop], array.type) for name, array in columns.items()
    }
    return profile_batches([pa.record_batch(fresh)])


def test_struct_array_offset_through_export_to_c():
    simple = pa.StructArray.from_arrays([pa.array([1, 2, 3, 4])], names=["v"]).slice(2)
    profiler = kevrola_core.ArrowProfiler("t", 2)
    with exported_to_c(simple) as (schema_ptr, array_ptr):
        profiler.consume_batch(schema_ptr, array_ptr)
    (column,) = profiler.finalize().columns
    assert (column.total_count, column.val_min, column.val_max) == (2, 3.0, 4.0)

    columns = struct_rows(np.random.default_rng(4), 500)
    whole = pa.StructArray.from_arrays(list(columns.values()), names=list(columns))
    profiler = kevrola_core.ArrowProfiler("table.arrow", 500)
    cuts = [0, 200, 317, 500]
    for start, stop in itertools.pairwise(cuts):
        with exported_to_c(whole.slice(start, stop - start)) as (schema_ptr, array_ptr):
            profiler.consume_batch(schema_ptr, array_ptr)
    expect_same_statistics(profiler.finalize(), direct_profile(columns, 0, 500))


def test_struct_array_offset_through_the_capsule_protocol():
    columns = struct_rows(np.random.default_rng(8), 400)
    whole = pa.StructArray.from_arrays(list(columns.values()), names=list(columns))
    profiler = kevrola_core.ArrowProfiler("table.arrow", 250)
    consume(profiler, CapsuleOnly(whole.slice(150, 250)))
    assert snapshot(profiler.finalize()) == snapshot(direct_profile(columns, 150, 400))


# --- Refused calls ------------------------------------------------------------------

NULL_POINTER = "[quarn] Null Arrow schema/array pointer passed to consume_batch"
SCHEMA_RELEASED = (
    "[quarn] Arrow schema has null release callback \u2014 already consumed or invalid"
)
ARRAY_RELEASED = "[quarn] Arrow array has null release callback \u2014 already consumed or invalid"


def test_zero_addresses():
    batch = HandBuiltBatch(2, [1, 2])
    profiler = kevrola_core.ArrowProfiler("t", 2)
    for schema_ptr, array_ptr in [(0, batch.array_ptr), (batch.schema_ptr, 0), (0, 0)]:
        with pytest.raises(RuntimeError) as info:
            profiler.consume_batch(schema_ptr, array_ptr)
        assert str(info.value) == NULL_POINTER


@pytest.mark.parametrize(
    ("released", "message"),
    [
        (["schema"], SCHEMA_RELEASED),
        (["array"], ARRAY_RELEASED),
        (["schema", "array"], SCHEMA_RELEASED),
    ],
)
def test_released_structures(released, message):
    batch = HandBuiltBatch(2, [1, 2])
    for which in released:
        getattr(batch, f"release_{which}")()
    profiler = kevrola_core.ArrowProfiler("t", 2)
    with pytest.raises(RuntimeError) as info:
        profiler.consume_batch(batch.schema_ptr, batch.array_ptr)
    assert str(info.value) == message
    assert profiler.finalize().num_cols == 0


def test_first_batch_count_mismatch_leaves_profiler_uninitialised():
    bad = HandBuiltBatch(3, [1, 2, 3])
    bad.array.n_children = 2
    profiler = kevrola_core.ArrowProfiler("t", 3)
    with pytest.raises(RuntimeError) as info:
        profiler.consume_batch(bad.schema_ptr, bad.array_ptr)
    assert str(info.value) == "[quarn] Arrow schema/array column count mismatch: schema=3 array=2"
    assert profiler.finalize().num_cols == 0

    consume(profiler, pa.record_batch({"only": ["a", "b", "c"]}))
    (column,) = profiler.finalize().columns
    assert (column.name, column.type_str, column.total_count) == ("only", "str", 3)


@pytest.mark.parametrize(
    ("later", "message"),
    [
        (
            pa.record_batch({"a": [1], "b": [1.5], "c": [2]}),
            "[quarn] Arrow batch column count changed: expected=2 got=3",
        ),
        (
            pa.record_batch({"a": [1]}),
            "[quarn] Arrow batch column count changed: expected=2 got=1",
        ),
        (
            pa.record_batch({"a": [1], "b": pa.array([1.5], pa.float32())}),
            "[quarn] Arrow batch column format changed: column=1 expected=g got=f",
        ),
        (
            pa.record_batch({"a": ["1"], "b": [1.5]}),
            "[quarn] Arrow batch column format changed: column=0 expected=l got=u",
        ),
    ],
    ids=["more_columns", "fewer_columns", "narrower_float", "int_to_string"],
)
def test_later_batch_with_other_columns_is_refused(later, message):
    profiler = kevrola_core.ArrowProfiler("t", 4)
    consume(profiler, pa.record_batch({"a": [1, 2, 3], "b": [0.5, 1.5, None]}))
    before = snapshot(profiler.finalize())
    with pytest.raises(RuntimeError) as info:
        consume(profiler, later)
    assert str(info.value) == message
    assert snapshot(profiler.finalize()) == before


def test_later_batch_with_more_array_children_than_schema_children_is_refused():
    profiler = kevrola_core.ArrowProfiler("t", 3)
    first = HandBuiltBatch(2, [1, 2, 3])
    profiler.consume_batch(first.schema_ptr, first.array_ptr)
    later = HandBuiltBatch(2, [4, 5, 6])
    later.array.n_children = 1
    with pytest.raises(
        RuntimeError,
        match=r"^\[quarn\] Arrow batch column count changed: "
        r"expected=2 got=1$",
    ):
        profiler.consume_batch(later.schema_ptr, later.array_ptr)


def _no_children(batch):
    batch.schema.children = None


def _short_child(batch):
    batch._child_arrays[1].length = 1


def _far_child_offset(batch):
    batch._child_arrays[0].offset = -(2**40)


@pytest.mark.parametrize(
    ("damage", "message"),
    [
        (_no_children, "[quarn] Arrow schema children pointer is null: n_children=2"),
        (
            _short_child,
            "[quarn] Arrow column is shorter than the batch: column=1 name=c1 length=1 needed=3",
        ),
        (
            _far_child_offset,
            "[quarn] Arrow column offset is negative: column=0 name=c0 offset=-1099511627776",
        ),
    ],
    ids=["children_null", "child_shorter_than_batch", "negative_child_offset"],
)
def test_malformed_structures_are_refused_not_read(damage, message):
    profiler = kevrola_core.ArrowProfiler("t", 6)
    good = HandBuiltBatch(2, [1, 2, 3])
    profiler.consume_batch(good.schema_ptr, good.array_ptr)
    before = snapshot(profiler.finalize())
    bad = HandBuiltBatch(2, [4, 5, 6])
    damage(bad)
    with pytest.raises(RuntimeError) as info:
        profiler.consume_batch(bad.schema_ptr, bad.array_ptr)
    assert str(info.value) == message
    assert snapshot(profiler.finalize()) == before


# --- Python argument conversion -----------------------------------------------------


class Address:
    """Not an int, but converts to one through the int() protocol."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    ("call", "method"),
    [
        (lambda: kevrola_core.ArrowProfiler(b"t.arrow", 1), "__init__"),
        (lambda: kevrola_core.ArrowProfiler("t", 10.0), "__init__"),
        (lambda: kevrola_core.ArrowProfiler("t", 2**63), "__init__"),
        (lambda: kevrola_core.ArrowProfiler("t"), "__init__"),
        (lambda: kevrola_core.ArrowProfiler("t", 1).consume_batch(-1, 0), "consume_batch"),
        (lambda: kevrola_core.ArrowProfiler("t", 1).consume_batch(0, 2**64), "consume_batch"),
        (lambda: kevrola_core.ArrowProfiler("t", 1).consume_batch(0.0, 0), "consume_batch"),
    ],
    ids=[
        "bytes_name",
        "float_rows",
        "rows_too_big",
        "missing_rows",
        "negative_address",
        "address_too_big",
        "float_address",
    ],
)
def test_bad_arguments_raise_type_error(call, method):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(
        f"{method}(): incompatible function arguments. The following argument types are supported:"
    )


def test_integer_like_arguments_and_keywords_are_accepted():
    profiler = kevrola_core.ArrowProfiler(file_name="t", total_rows=np.int64(5))
    assert profiler.finalize().num_rows == 5
    # int("0") is 0 as well: the int() protocol accepts a numeric string.
    for schema_ptr in [Address(0), np.uint64(0), "0"]:
        with pytest.raises(RuntimeError, match=re.escape(NULL_POINTER)):
            profiler.consume_batch(schema_ptr=schema_ptr, array_ptr=Address(1))
    assert not any(hasattr(profiler, name) for name in ["file_name", "total_rows", "formats"])


# --- The CSV road on the same data ---------------------------------------------------


def write_csv(path, table):
    def cell(value):
        if value is None:
            return ""
        if isinstance(value, float):
            return repr(value)
        return str(value)

    columns = table.to_pydict()
    lines = [",".join(columns)]
    lines += [",".join(cell(v) for v in row) for row in zip(*columns.values(), strict=True)]
    path.write_text("\n".join(lines) + "\n")


@pytest.mark.skipif(not hasattr(kevrola_core, "profile"), reason="the CSV road is not built")
def test_csv_road_agrees_on_shared_types(tmp_path):
    rng = np.random.default_rng(9)
    ints = rng.integers(-(10**6), 10**6, ROWS)
    floats = rng.normal(100, 15, ROWS) + 0.5  # never integral: stays a float column in CSV
    words = [f"item{v % 997}" for v in ints]
    table = pa.table(
        {
            "count": pa.array(ints, mask=null_mask(rng)),
            "score": pa.array(floats, mask=null_mask(rng)),
            "label": pa.array(words, mask=null_mask(rng)),
            "twice": pa.array(ints * 2.5, mask=null_mask(rng)),
        }
    )
    path = tmp_path / "same.csv"
    write_csv(path, table)
    csv_profile = kevrola_core.profile(str(path), show_progress=False)
    arrow_profile = profile_table(table, max_chunksize=1000)
    assert csv_profile.num_rows == arrow_profile.num_rows == ROWS
    expect_same_statistics(arrow_profile, csv_profile)
    assert math.isclose(arrow_profile.overall_null_pct, csv_profile.overall_null_pct)
