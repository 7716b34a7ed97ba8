"""The terminal report and the notebook view: ranges, quartiles and alerts, safely shown."""

import io
import unicodedata

import numpy as np
import pyarrow as pa
import pytest

import quarn
from quarn.formatting import format_count, format_number

HOSTILE = "x\x1b[31mred\x1b]8;;https://example.invalid\x07\u202e"


@pytest.mark.parametrize(
    ("value", "shown"),
    [
        (1_573_612.4, "1,573,612"),
        (106_475.0, "106,475"),
        (-2500.5, "-2,500"),  # round half to even
        (123.456, "123.5"),
        (0.0012345, "0.001234"),
        (0.5, "0.5"),
        (3.0, "3"),
        (0.0, "0"),
        (4.2e-7, "4.2e-07"),
        (2.5e16, "2.5e+16"),
        (float("nan"), "NaN"),
        (float("-inf"), "-inf"),
        (None, "n/a"),
    ],
)
def test_one_number_format_everywhere(value, shown):
    assert format_number(value) == shown


def test_counts_are_exact_with_separators():
    assert [format_count(n) for n in (0, 999, 1_404_322, 12_000_000_000)] == [
        "0",
        "999",
        "1,404,322",
        "12,000,000,000",
    ]


def _frame(rows=400):
    rng = np.random.default_rng(11)
    return pa.table(
        {
            "price": rng.uniform(100, 200, rows),
            "flag": [HOSTILE] * rows,
            "zeros": [0.0] * (rows - 40) + list(range(1, 41)),
        }
    )


def _acts_on_terminal(text):
    return [c for c in text if unicodedata.category(c) in ("Cc", "Cf") and c != "\n"]


def test_terminal_report_shows_ranges_quartiles_and_alerts():
    result = quarn.profile(_frame(), name="shop")
    text = str(result)
    lines = text.splitlines()
    price = result.columns[0]
    (line,) = [line for line in lines if line.startswith("  price (float)")]
    for word, value in (("min", price.first), ("median", price.quantiles["p50"])):
        assert f"{word} {format_number(value)}" in line
    assert f"max {format_number(price.last)}" in line
    start = lines.index(f"alerts ({len(result.alerts)})")
    assert len(lines) - start - 1 == len(result.alerts) >= 2
    assert any("zeros: 90.0% zeros (360)" in line for line in lines[start:])
    # The constant value is the data's text: escaped, never acting on the terminal.
    assert not _acts_on_terminal(text) and "\\x1b[31mred" in text
    assert all(len(line) <= 80 for line in lines)

    # A minimal profile has no quantiles: its numbers still show min and max.
    minimal = str(quarn.profile(_frame(), minimal=True))
    assert f"min {format_number(price.val_min)}  max {format_number(price.val_max)}" in minimal


def test_rich_report_carries_the_alerts_escaped():
    from rich.console import Console

    result = quarn.profile(_frame(), name="shop")
    console = Console(file=io.StringIO(), width=80, force_terminal=True, record=True)
    result.print_report(console)
    text = console.export_text()
    assert f"alerts ({len(result.alerts)})" in text and "\\x1b[31mred" in text
    assert all(len(line) <= 80 for line in text.splitlines())


def test_notebook_summary_row_per_column_with_range_or_top_value():
    result = quarn.profile(_frame(), name="shop")
    html = result._repr_html_()
    assert html.count("<tr>") == 1 + 3
    price = result.columns[0]
    assert f"{format_number(price.first)} \u2013 {format_number(price.last)}" in html
    # Data text shows its control and bidirectional characters as escapes.
    for page in (html, result.to_html()):
        assert "\x1b" not in page and "\u202e" not in page and "x\\x1b[31mred" in page
    assert "constant value" in html and html.count('class="hist"') >= 2
