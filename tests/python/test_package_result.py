"""What quarn.profile returns: native fields, dicts and JSON, tables, text and HTML."""

import io
import json
import math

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
    assert frame["mean"].tolist() == [c.mean for c in profile.columns]
    assert frame["is_constant"].dtype == bool
    table = profile.to_polars()
    assert table.columns == list(ALL_COLUMN_FIELDS)
    assert table["null_count"].to_list() == [c.null_count for c in profile.columns]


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
