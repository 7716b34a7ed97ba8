"""A profile from the engine builds each column's record when it is first read.

The oracle is the engine's whole assembly (`ProfileState.assemble()`, which
every road used before): the summary and the columns read one at a time
must give it exactly, to the bit and in key order, for states of every kind.
"""

import datetime
import math

import package_data as data
import pyarrow as pa
import pytest

import quarn
from quarn._engine import CsvRun, state_from_bytes
from quarn.records import ALL_COLUMN_FIELDS, column_to_dict, shown_values


def _mixed_csv(tmp_path):
    # Dates, texts, infinities, an empty column, a mixed column and an id.
    lines = ["day,word,big,empty,mixed,code"]
    for i in range(40):
        big = ("inf", "-inf", "3.5", "")[i % 4]
        mixed = str(i) if i % 3 else "x"
        lines.append(f"2024-01-{i % 28 + 1:02d},w{i % 5},{big},,{mixed},{i:05d}")
    path = tmp_path / "mixed.csv"
    path.write_text("\n".join(lines) + "\n")
    return path


def _generated_csv(tmp_path, rows=600, seed=7):
    return data.write_csv(tmp_path / f"data{seed}.csv", data.generate_columns(rows, seed))


def _arrow_table():
    day = datetime.date(2024, 3, 1)
    return pa.table(
        {
            "x": [1.0, math.inf, -math.inf, None, 2.5, math.inf],
            "when": [day, None, day, day, None, day],
            "t": ["a", "b", None, "", "a", "a"],
            "nothing": pa.nulls(6, pa.float64()),
            "flag": [True, False, None, True, True, False],
        }
    )


def _wide_csv(tmp_path, columns):
    path = tmp_path / "wide.csv"
    rows = [",".join(str((r * 7 + c) % 11) for c in range(columns)) for r in range(3)]
    path.write_text(",".join(f"c{c}" for c in range(columns)) + "\n" + "\n".join(rows) + "\n")
    return str(path)


STATES = {
    "csv": lambda tmp: quarn.profile(_generated_csv(tmp))._state,
    "csv minimal": lambda tmp: quarn.profile(_generated_csv(tmp), minimal=True)._state,
    "csv of every kind": lambda tmp: quarn.profile(_mixed_csv(tmp))._state,
    "arrow with infinities": lambda tmp: quarn.profile(_arrow_table())._state,
    "merged union": lambda tmp: (
        quarn.merge(
            [quarn.profile(_generated_csv(tmp)), quarn.profile(_mixed_csv(tmp))],
            on_mismatch="union",
        )._state
    ),
    "loaded": lambda tmp: state_from_bytes(quarn.profile(_mixed_csv(tmp))._state.to_bytes()),
    # Past the widest table that keeps pair sums: no correlations at all.
    "too wide for pairs": lambda tmp: CsvRun(_wide_csv(tmp, 1200)).run(),
}


@pytest.mark.parametrize("kind", STATES)
def test_columns_read_one_at_a_time_are_the_whole_assembly(tmp_path, kind):
    state = STATES[kind](tmp_path)
    whole = state.assemble()
    # repr tells NaN from NaN-free, 0.0 from -0.0 and keeps every digit.
    assert repr(state.summary()) == repr({k: v for k, v in whole.items() if k != "columns"})
    columns = [state.column(i) for i in range(state.column_count)]
    assert repr(columns) == repr(whole["columns"])
    assert state.column_names == [column["name"] for column in whole["columns"]]
    # And through the package: the records the profile shows.
    shown = [column_to_dict(c, json_safe=False) for c in quarn.Profile(state).columns]
    expected = [
        shown_values({f: column[f] for f in ALL_COLUMN_FIELDS}) for column in whole["columns"]
    ]
    assert repr(shown) == repr(expected)
    for index in (-1, state.column_count):
        with pytest.raises(IndexError, match="column"):
            state.column(index)


def test_column_records_behave_as_a_list(tmp_path):
    path = _generated_csv(tmp_path)
    profile = quarn.profile(path)
    columns = profile.columns
    names = list(data.generate_columns(10))
    assert len(columns) == len(names)
    assert [column.name for column in columns] == names
    # Read twice, a record is the same object: what is written into it stays.
    assert columns[1] is columns[1] is columns[1 - len(names)] is profile.columns[1]
    columns[1].mean = 1.5
    assert profile.to_dict()["columns"][1]["mean"] == 1.5
    assert columns[1:3] == [columns[1], columns[2]]
    assert columns[::-3] == [columns[6], columns[3], columns[0]]
    assert columns == list(columns) and list(columns) == columns
    assert columns != list(columns)[:-1] and columns != tuple(columns)
    assert repr(columns) == repr(list(columns))
    for index in (len(names), -len(names) - 1):
        with pytest.raises(IndexError):
            columns[index]
    with pytest.raises(TypeError):
        columns["x"]
    with pytest.raises(TypeError):
        hash(columns)
    # Columns assigned by the caller replace the records, as before.
    profile.columns = columns[:2]
    assert [column["name"] for column in profile.to_dict()["columns"]] == names[:2]
