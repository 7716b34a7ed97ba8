"""Arrow types the native profiler cannot read are rewritten, never lost as missing."""

import datetime as dt
from decimal import Decimal

import pyarrow as pa
import pyarrow.compute as pc
import pytest

import quarn


class Temperature(pa.ExtensionType):
    def __init__(self):
        super().__init__(pa.float64(), "test.temperature")

    def __arrow_ext_serialize__(self):
        return b""

    @classmethod
    def __arrow_ext_deserialize__(cls, storage_type, serialized):
        return cls()


def _column(array):
    profile = quarn.profile(pa.table({"c": array}))
    assert profile.num_cols == 1
    return profile.columns[0]


STRINGS = ["ab", None, "cde", "ab"]

# (array, type_str, null_count, unique_approx, mean or (min_len, max_len))
CASES = {
    "dictionary of strings": (pa.array(STRINGS).dictionary_encode(), "str", 1, 2, (2, 3)),
    "dictionary of ints": (pa.array([5, 7, None, 5]).dictionary_encode(), "int", 1, 2, 17 / 3),
    "string_view": (pa.array(STRINGS, pa.string_view()), "str", 1, 2, (2, 3)),
    "binary_view": (pa.array([b"ab", None, b"cde", b"ab"], pa.binary_view()), "str", 1, 2, (2, 3)),
    "fixed_size_binary": (pa.array([b"ab", None, b"cd", b"ab"], pa.binary(2)), "str", 1, 2, (2, 2)),
    "decimal128": (
        pa.array([Decimal("1.25"), None, Decimal("2.75"), Decimal("1.25")], pa.decimal128(6, 2)),
        "float",
        1,
        2,
        1.75,
    ),
    "decimal256": (
        pa.array([Decimal("1.5"), Decimal("2.5"), None, None], pa.decimal256(40, 1)),
        "float",
        2,
        2,
        2.0,
    ),
    "duration": (pa.array([1, 2, None, 6], pa.duration("ms")), "int", 1, 3, 3.0),
    "run-end encoded": (pc.run_end_encode(pa.array([3, 3, 3, None])), "int", 1, 1, 3.0),
    "extension": (
        pa.ExtensionArray.from_storage(Temperature(), pa.array([20.0, None, 22.0, 24.0])),
        "float",
        1,
        3,
        22.0,
    ),
    "dictionary of string_view": (
        pa.DictionaryArray.from_arrays(
            pa.array([0, 1, None, 0], pa.int8()), pa.array(["x", "yy"], pa.string_view())
        ),
        "str",
        1,
        2,
        (1, 2),
    ),
}


@pytest.mark.parametrize("case", CASES)
def test_unreadable_types_keep_their_values(case):
    array, type_str, nulls, distinct, expected = CASES[case]
    column = _column(array)
    assert (column.type_str, column.null_count, column.unique_approx) == (type_str, nulls, distinct)
    if isinstance(expected, tuple):
        assert (column.min_str_len, column.max_str_len) == expected
    else:
        assert column.mean == pytest.approx(expected)


def test_structs_become_one_column_per_field_with_the_parent_nulls():
    array = pa.array([{"x": 1, "y": "a"}, None, {"x": 3, "y": None}, {"x": 5, "y": "bc"}])
    profile = quarn.profile(pa.table({"id": [1, 2, 3, 4], "s": array}))
    columns = {c.name: c for c in profile.columns}
    assert list(columns) == ["id", "s.x", "s.y"]
    assert (columns["s.x"].null_count, columns["s.x"].mean) == (1, 3.0)
    assert (columns["s.y"].null_count, columns["s.y"].max_str_len) == (2, 2)


@pytest.mark.parametrize(
    ("array", "type_str"),
    [
        (pa.array([1, 2, None], pa.int8()), "int"),
        (pa.array([1, 2, None], pa.uint64()), "int"),
        (pa.array([1.5, 2.5, None], pa.float16()), "float"),
        (pa.array([True, False, None]), "bool"),
        (pa.array(["a", "b", None], pa.large_string()), "str"),
        (pa.array([dt.date(2024, 1, 1), dt.date(2024, 1, 2), None]), "datetime"),
        (pa.array([dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 2), None]), "datetime"),
    ],
    ids=lambda value: str(value.type) if isinstance(value, pa.Array) else value,
)
def test_natively_read_types_pass_through(array, type_str):
    column = _column(array)
    assert (column.type_str, column.null_count, column.unique_approx) == (type_str, 1, 2)


def test_polars_strings_and_categoricals_are_not_reported_missing():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame(
        {
            "s": ["a", "bb", None, "a"],
            "cat": pl.Series(["u", "v", "u", None], dtype=pl.Categorical),
            "enum": pl.Series(["lo", "hi", "lo", "lo"], dtype=pl.Enum(["lo", "hi"])),
        }
    )
    profile = quarn.profile(frame)
    assert [(c.type_str, c.null_count, c.unique_approx) for c in profile.columns] == [
        ("str", 1, 2),
        ("str", 1, 2),
        ("str", 0, 2),
    ]


def test_pandas_object_columns_of_mixed_kinds_are_profiled_as_text():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(
        {"mixed": [1, "two", None, 3.5], "cat": pd.Categorical(["a", "b", "a", None])}
    )
    columns = quarn.profile(frame).columns
    assert [(c.name, c.type_str, c.null_count, c.unique_approx) for c in columns] == [
        ("mixed", "str", 1, 3),
        ("cat", "str", 1, 2),
    ]
    assert (columns[0].min_str_len, columns[0].max_str_len) == (1, 3)


LENGTH_CASES = {
    "list": pa.array([[1, 2], None, [], [3]]),
    "large_list": pa.array([["a", "b"], None, [], ["c"]], pa.large_list(pa.string())),
    "list_view": pa.array([[1, 2], None, [], [3]], pa.list_view(pa.int64())),
    "map": pa.array([[("k", 1), ("l", 2)], None, [], [("m", 3)]], pa.map_(pa.string(), pa.int64())),
}


@pytest.mark.parametrize("case", LENGTH_CASES)
def test_list_and_map_columns_are_profiled_by_their_lengths(case):
    # Lengths 2, missing, 0, 1: a missing list stays missing, an empty one is 0.
    array = LENGTH_CASES[case]
    profile = quarn.profile(pa.table({"c": array}))
    column = profile.columns[0]
    assert (column.name, column.type_str, column.null_count) == ("len(c)", "int", 1)
    assert (column.val_min, column.val_max, column.mean) == (0.0, 2.0, 1.0)
    # Sliced arrays keep their own lengths (offsets do not start at zero).
    sliced = quarn.profile(pa.table({"c": array.slice(1)})).columns[0]
    assert (sliced.null_count, sliced.val_max, sliced.mean) == (1, 1.0, 0.5)


def test_fixed_size_lists_and_lists_inside_structs():
    fixed = pa.array([[1, 2], None, [3, 4]], pa.list_(pa.int64(), 2))
    nested = pa.array([{"tags": ["a"], "n": 1}, {"tags": ["b", "c", "d"], "n": 2}, None])
    columns = quarn.profile(pa.table({"f": fixed, "s": nested})).columns
    assert [(c.name, c.type_str, c.null_count, c.mean) for c in columns] == [
        ("len(f)", "int", 1, 2.0),
        ("len(s.tags)", "int", 1, 2.0),
        ("s.n", "int", 1, 1.5),
    ]


def test_polars_128_bit_integers_are_profiled_as_doubles():
    pl = pytest.importorskip("polars")
    big = 2**100
    frame = pl.DataFrame(
        {
            "i128": pl.Series([1, -big, None, big], dtype=pl.Int128),
            "u128": pl.Series([1, 2, 3, 2**127], dtype=pl.UInt128),
            "tags": [["x"], [], None, ["y", "z"]],
        }
    )
    columns = {c.name: c for c in quarn.profile(frame).columns}
    assert (columns["i128"].type_str, columns["i128"].null_count) == ("float", 1)
    assert (columns["i128"].val_min, columns["i128"].val_max) == (-float(big), float(big))
    assert columns["u128"].val_max == float(2**127)
    assert (columns["len(tags)"].mean, columns["len(tags)"].null_count) == (1.0, 1)


def test_pandas_integers_beyond_64_bits():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(
        {
            "big": pd.Series([1, 2**64, None, -(2**70)], dtype=object),
            "beyond_double": pd.Series([1, 10**400, 2, None], dtype=object),
        }
    )
    big, beyond = quarn.profile(frame).columns
    assert (big.type_str, big.null_count) == ("float", 1)
    assert (big.val_min, big.val_max) == (-float(2**70), float(2**64))
    assert big.mean == pytest.approx((1 + 2**64 - 2**70) / 3)
    # Too big even for a double: only text holds it.
    assert (beyond.type_str, beyond.null_count, beyond.max_str_len) == ("str", 1, 401)


@pytest.mark.parametrize(
    ("make_columns", "names"),
    [
        (lambda pd: pd.RangeIndex(3), ["0", "1", "2"]),
        (lambda pd: [1.5, None, ("a", "b")], ["1.5", "None", "a.b"]),
        (
            lambda pd: pd.MultiIndex.from_tuples([("a", 1), ("a", 2), ("b", "x")]),
            ["a.1", "a.2", "b.x"],
        ),
        (lambda pd: ["x", "x", 0], ["x", "x", "0"]),
    ],
    ids=["integers", "mixed", "multiindex", "duplicates"],
)
def test_pandas_column_labels_become_names(make_columns, names):
    pd = pytest.importorskip("pandas")
    import numpy as np

    frame = pd.DataFrame(np.arange(6.0).reshape(2, 3), columns=make_columns(pd))
    columns = quarn.profile(frame).columns
    assert [c.name for c in columns] == names
    # Each label is its own column, also where two give the same name.
    assert [c.mean for c in columns] == [1.5, 2.5, 3.5]
