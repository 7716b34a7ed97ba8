"""What quarn.profile returns: native fields, dicts and JSON, tables, text and HTML."""

import io
import json
import math
import pathlib

import arrow_export
import numpy as np
import package_data as data
import pyarrow as pa
import pytest

import kevrola_core
import quarn
from quarn.records import (
    ALL_COLUMN_FIELDS,
    CORRELATION_FIELDS,
    DATASET_FIELDS,
    SHAPE_FIELDS,
    without_shape,
)


@pytest.fixture(scope="module")
def profile():
    return quarn.profile(data.arrow_table(data.generate_columns(500)), name="people")


@pytest.fixture
def odd_profile():
    """Names that need escaping or truncating, and a statistic that is not finite."""
    long_name = "a_remarkably_long_column_name_that_cannot_fit_anywhere_" * 2
    table = pa.table(
        {
            "<b>x & y</b>": [1.0, 2.0, 3.0, 4.0],
            long_name: [2.0, 4.1, 6.0, 8.2],
            "it's": ["a", None, "ccc", "dd"],
            "when": pa.array([0, 1, None, 3], pa.timestamp("s")),
        }
    )
    result = quarn.profile(table, name="<script>alert(1)</script>")
    result.columns[0].kurtosis = math.inf
    return result


def test_fields_match_the_native_record_and_stay_writable(profile):
    # The same table through kevrola_core's own profiler gives the same record.
    table = data.arrow_table(data.generate_columns(500))
    native = quarn.Profile(arrow_export.profile_table(table, file_name="people"))
    assert isinstance(arrow_export.profile_table(table), kevrola_core.DatasetProfile)
    ours, theirs = profile.to_dict(), native.to_dict()
    for key in ("file_path", "rows_in_source"):
        ours.pop(key), theirs.pop(key)
    # kevrola_core's records carry no shape: those fields are None there.
    assert all(column[field] is None for column in theirs["columns"] for field in SHAPE_FIELDS)
    assert without_shape(ours) == without_shape(theirs)
    assert repr(profile) == "<DatasetProfile 'people' 500 rows x 7 cols>"
    assert repr(profile.columns[0]).startswith("<ColumnProfile '")
    assert repr(profile.correlations[0]).startswith("<Correlation '")
    copy = quarn.Profile(profile.to_dict())
    copy.num_rows = 99
    copy.columns = copy.columns[:1]
    assert (copy.to_dict()["num_rows"], len(copy.to_dict()["columns"])) == (99, 1)
    with pytest.raises(AttributeError):
        copy.correlations = []
    with pytest.raises(AttributeError):
        copy.not_a_field = 1


def test_to_dict_holds_every_field_and_survives_json(profile, odd_profile):
    as_dict = profile.to_dict()
    assert list(as_dict) == [
        *DATASET_FIELDS,
        "columns",
        "correlations",
        "rows_in_source",
        "rows_in_source_estimated",
        "dialect",
        "ragged_rows",
        "correlation_threshold",
        "correlation_matrix",
        "sample_rows",
        "duplicate_rows",
        "missing_patterns",
        "complete_rows",
        "alerts",
    ]
    assert (as_dict["rows_in_source"], as_dict["rows_in_source_estimated"]) == (500, False)
    assert [list(c) for c in as_dict["columns"]] == [list(ALL_COLUMN_FIELDS)] * 7
    assert list(as_dict["correlations"][0]) == list(CORRELATION_FIELDS)
    first = profile.columns[0]
    assert as_dict["columns"][0] == {field: getattr(first, field) for field in ALL_COLUMN_FIELDS}
    assert json.loads(profile.to_json()) == as_dict

    odd = json.loads(odd_profile.to_json(indent=None))
    assert odd["columns"][0]["kurtosis"] is None  # JSON has no infinity
    assert odd["file_name"] == "<script>alert(1)</script>"


def test_columns_table_for_pandas_and_polars(profile):
    frame = profile.to_pandas()
    assert list(frame.columns) == list(ALL_COLUMN_FIELDS)
    assert frame["name"].tolist() == [c.name for c in profile.columns]
    # pandas keeps a missing statistic (None) as NaN in a float column.
    means = [None if m != m else m for m in frame["mean"].tolist()]
    assert means == [c.mean for c in profile.columns]
    assert frame["is_constant"].dtype == bool
    table = profile.to_polars()
    assert table.columns == list(ALL_COLUMN_FIELDS)
    assert table["null_count"].to_list() == [c.null_count for c in profile.columns]


def test_statistics_that_do_not_apply_are_none_and_dates_show_iso_extremes(tmp_path):
    csv = tmp_path / "kinds.csv"
    csv.write_text(
        "n,x,word,day,at,blank\n"
        "1,0.5,red,2024-01-31,2024-01-31 10:00:00,\n"
        "2,1.5,green,2024-03-01,2024-02-02 14:30:00.25,\n"
        "3,2.5,red,2024-02-15,2024-01-31 10:00:00,\n"
    )
    table = pa.table(
        {
            "n": [1, 2, 3],
            "x": [0.5, 1.5, 2.5],
            "word": ["red", "green", "red"],
            "day": pa.array([19753, 19783, 19768], pa.date32()),
            "at": pa.array(
                [1706695200_000000, 1706884200_250000, 1706695200_000000], pa.timestamp("us")
            ),
            "blank": pa.array([None, None, None], pa.string()),
        }
    )
    # What each kind of column shows: (mean, val_min, val_max, range, min_str_len).
    expected = {
        "n": (2.0, 1.0, 3.0, 2.0, None),
        "x": (1.5, 0.5, 2.5, 2.0, None),
        "word": (None, None, None, None, 3),
        "day": (None, "2024-01-31", "2024-03-01", "30 days", 10),
        "at": (
            None,
            "2024-01-31T10:00:00",
            "2024-02-02T14:30:00.250000",
            "2 days 04:30:00.250000",
            19,
        ),
        "blank": (None, None, None, None, None),
    }
    for source in (csv, table):
        profile = quarn.profile(source)
        for column in profile.to_dict()["columns"]:
            shown = (column["mean"], column["val_min"], column["val_max"], column["range"])
            want = expected[column["name"]]
            assert shown == want[:4], (source, column["name"])
            # An Arrow date or timestamp has no text lengths; a CSV cell has.
            lengths = want[4] if isinstance(source, pathlib.Path) else None
            if column["name"] != "word":
                assert column["min_str_len"] == lengths, (source, column["name"])
            assert column["skewness"] is None or column["type_str"] in ("int", "float")
        # Fields that hold numbers for some columns and texts for others.
        frame = profile.to_polars()
        assert frame["val_min"].to_list()[3] == "2024-01-31"
        assert profile.to_pandas()["val_max"].tolist()[4] == "2024-02-02T14:30:00.250000"
    # kevrola_core's records keep their numbers.
    assert kevrola_core.profile(str(csv)).columns[2].mean == 0.0


def test_plain_text_report_fits_80_columns(profile, odd_profile):
    for result in (profile, odd_profile):
        text = str(result)
        assert all(len(line) <= 80 for line in text.splitlines()), text
        assert text.isascii()
    text = str(profile)
    lines = text.splitlines()
    assert lines[0] == "quarn profile: people"
    assert lines[1] == "500 rows x 7 columns (6 numeric, 1 text) | " + (
        f"{profile.overall_null_pct:.1f}% missing"
    )
    rows = {line.split()[0]: line.split() for line in lines[5 : 5 + 7]}
    assert rows["const"][1:4] == ["int", "0.0%", "1"] and rows["const"][-1] == "const"
    assert rows["city"][1] == "str" and rows["city"][-1] == "nulls"
    assert rows["id"][-1] == "unique"
    assert "x <-> y" in text and "very strong positive" in text


def test_rich_report_fits_an_80_column_terminal(profile, odd_profile):
    from rich.console import Console

    for result in (profile, odd_profile):
        console = Console(file=io.StringIO(), width=80, force_terminal=True, record=True)
        result.print_report(console)
        text = console.export_text()
        assert all(len(line) <= 80 for line in text.splitlines()), text
    assert "quarn profile: <script>alert(1)</script>" in text
    assert "very strong positive" in text


def test_report_goes_plain_when_stdout_is_not_a_terminal(profile, capsys):
    profile.print_report()
    assert capsys.readouterr().out == str(profile) + "\n"


def test_html_escapes_names_and_has_no_outside_resources(odd_profile):
    page = odd_profile.to_html()
    assert page.startswith("<!DOCTYPE html>")
    assert "<script" not in page and "&lt;script&gt;alert(1)&lt;/script&gt;" in page
    assert "&lt;b&gt;x &amp; y&lt;/b&gt;" in page
    assert "it&#x27;s" in page
    for outside in ("http:", "https:", "src=", "<link", "@import", "url("):
        assert outside not in page


def test_notebook_shows_a_compact_summary_not_the_page(profile, tmp_path):
    fragment = profile._repr_html_()
    assert fragment.startswith('<div class="quarn-report">') and "<html" not in fragment
    # One row per column (plus the header), the alerts, no full-report sections.
    assert fragment.count("<tr>") == len(profile.columns) + 1
    for alert in profile.alerts:
        assert alert["message"].replace("'", "&#x27;") in fragment
    assert "<h2>" not in fragment and "Sample rows" not in fragment
    assert "500 rows" in fragment and 'class="hist"' in fragment
    page = profile.to_html(tmp_path / "report.html")
    assert page.startswith("<!DOCTYPE html>") and len(page) > len(fragment)
    assert (tmp_path / "report.html").read_text(encoding="utf-8") == page


def test_wide_data_sets_map_their_most_correlated_columns():
    from quarn.html_report import MAX_HEATMAP_COLUMNS, heatmap_columns

    rng = np.random.default_rng(3)
    wide = MAX_HEATMAP_COLUMNS + 10
    columns = {f"c{i}": rng.normal(size=300) for i in range(wide)}
    # The last ten columns track one another: they must be on the map.
    for i in range(wide - 10, wide):
        columns[f"c{i}"] = columns[f"c{wide - 10}"] + rng.normal(scale=0.01, size=300)
    result = quarn.profile(pa.table(columns))
    page = result.to_html()
    shown = heatmap_columns(result.to_dict()["correlation_matrix"])
    assert len(shown) == MAX_HEATMAP_COLUMNS and shown == sorted(shown)
    assert set(range(wide - 10, wide)) <= set(shown)
    assert f"Showing the {MAX_HEATMAP_COLUMNS} of {wide} numeric columns" in page
    assert page.count('class="cell"') == MAX_HEATMAP_COLUMNS**2
    assert page.count('class="card"') == wide
