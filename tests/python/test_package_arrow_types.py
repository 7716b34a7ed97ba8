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
