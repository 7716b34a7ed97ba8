"""The result records as Python sees them, on profiles made by profile():
list views, writes through them, assignment, representations and errors."""

import gc

import pytest
from profile_files import write_csv

import kevrola_core


@pytest.fixture
def profile(tmp_path):
    rows = [[str(i), str(0.5 * i), f"w{i}", "it"] for i in range(1, 9)]
    path = write_csv(tmp_path / "data.csv", ["x", "y", "it's", "c"], rows)
    return kevrola_core.profile(str(path))


def test_reprs(profile):
    assert repr(profile) == "<DatasetProfile 'data.csv' 8 rows x 4 cols>"
    assert [repr(c) for c in profile.columns] == [
        "<ColumnProfile 'x' (int)>",
        "<ColumnProfile 'y' (float)>",
        "<ColumnProfile 'it's' (str)>",
        "<ColumnProfile 'c' (str)>",
    ]
    assert repr(profile.correlations[0]) == "<Correlation 'x' <-> 'y' r=1.000000>"


def test_column_views_write_through_and_keep_the_profile_alive(profile):
    first_read = profile.columns
    second_read = profile.columns
    assert first_read is not second_read
    assert [c.name for c in first_read] == [c.name for c in second_read]

    first_read[0].mean = 1.5
    first_read[1].name = "renamed"
    assert profile.columns[0].mean == 1.5
    assert profile.columns[1].name == "renamed"

    column = profile.columns[2]
    correlation = profile.correlations[0]
    del profile, first_read, second_read
    gc.collect()
    assert (column.name, column.max_str_len) == ("it's", 2)
    assert (correlation.col_a, correlation.strength) == ("x", "very_strong")


def test_columns_assignment_copies_and_keeps_other_fields(profile):
    old_view = profile.columns[0]
    profile.columns = [profile.columns[2]]
    assert [c.name for c in profile.columns] == ["it's"]
    assert profile.num_cols == 4  # fields are independent of one another
    profile.columns[0].name = "changed"
    assert profile.columns[0].name == "changed"
    # A view taken before the assignment still reads its old record.
    assert old_view.name == "x"

    profile.columns = (old_view, old_view)
    assert [c.name for c in profile.columns] == ["x", "x"]
    profile.columns = []
    assert profile.columns == []


@pytest.mark.parametrize("value", ["ab", b"ab", [1], 5])
def test_columns_assignment_rejects_what_is_not_a_sequence_of_columns(profile, value):
    with pytest.raises(TypeError):
        profile.columns = value
    assert [c.name for c in profile.columns] == ["x", "y", "it's", "c"]


@pytest.mark.parametrize(
    ("target", "name", "value", "error"),
    [
        ("profile", "correlations", [], AttributeError),
        ("correlation", "r", 0.5, AttributeError),
        ("correlation", "col_a", "z", AttributeError),
        ("profile", "is_sampled", 1, TypeError),
        ("profile", "num_rows", 10.0, TypeError),
        ("profile", "file_name", b"x", TypeError),
        ("column", "is_constant", 0, TypeError),
        ("column", "null_count", 1.5, TypeError),
        ("profile", "not_a_field", 1, AttributeError),
    ],
)
def test_rejected_writes_change_nothing(profile, target, name, value, error):
    obj = {
        "profile": profile,
        "column": profile.columns[0],
        "correlation": profile.correlations[0],
    }[target]
    before = getattr(obj, name, None)
    with pytest.raises(error):
        setattr(obj, name, value)
    assert getattr(obj, name, None) == before


def test_deleting_a_property_is_refused(profile):
    with pytest.raises(AttributeError):
        del profile.num_rows
    with pytest.raises(AttributeError):
        del profile.columns[0].mean


def test_numeric_writes_convert_like_python(profile):
    profile.overall_null_pct = 5
    assert profile.overall_null_pct == 5.0
    assert type(profile.overall_null_pct) is float
    profile.num_rows = True  # an int subclass
    assert profile.num_rows == 1
    profile.is_sampled = True
    assert profile.is_sampled is True


def test_names_that_are_not_utf8_read_with_replacement_characters(tmp_path):
    # A Latin-1 header: each byte that is not UTF-8 reads as U+FFFD, valid
    # names (and valid multi-byte UTF-8) come through unchanged.
    path = tmp_path / "latin1.csv"
    path.write_bytes(b"caf\xe9,na\xc3\xafve,\xff\xfe\n1,2,3\n2,4,7\n3,6,8\n4,8,1\n")
    p = kevrola_core.profile(str(path))
    assert [c.name for c in p.columns] == ["caf\ufffd", "na\u00efve", "\ufffd\ufffd"]
    assert repr(p.columns[0]) == "<ColumnProfile 'caf\ufffd' (int)>"
    pair = p.correlations[0]
    assert (pair.col_a, pair.col_b) == ("caf\ufffd", "na\u00efve")
    assert "caf\ufffd" in repr(pair)
    p.columns[2].name = "renamed"
    assert p.columns[2].name == "renamed"
