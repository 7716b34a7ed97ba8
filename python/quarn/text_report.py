"""The terminal report: a header, one row per column, each column's range
and quartiles, the correlations and the alerts.

`render_text` gives plain ASCII that fits 80 columns, for pipes, logs and
`str(profile)`. `print_report` draws the same content with rich when it
writes to a terminal and rich is installed, and falls back to the plain text.
"""

import sys
from collections.abc import Sequence
from typing import Any

from quarn.formatting import (
    column_flags,
    column_summary,
    correlation_label,
    dataset_summary,
    format_count,
    format_number,
    format_pct,
    quartile_summary,
    top_values_summary,
)
from quarn.records import NUMERIC_TYPES
from quarn.terminal_text import fit_visible

WIDTH = 80
# Column widths of the plain table; with single spaces between them the
# widest line is WIDTH - 1 characters.
_NAME, _TYPE, _NULLS, _DISTINCT, _SUMMARY = 16, 8, 6, 8, 24
_FLAGS = WIDTH - 1 - (_NAME + _TYPE + _NULLS + _DISTINCT + _SUMMARY + 5)


def _fit(text: str, width: int) -> str:
    # Every text shown goes through here: characters that would act on the
    # terminal are escaped before the text is shortened (terminal_text.py).
    return fit_visible(text, width)


def _title(profile: dict[str, Any]) -> str:
    return _fit(f"quarn profile: {profile['file_name'] or profile['file_path']}", WIDTH - 1)


def _table_line(cells: Sequence[str]) -> str:
    name, type_str, nulls, distinct, summary, flags = cells
    return " ".join(
        (
            _fit(name, _NAME).ljust(_NAME),
            _fit(type_str, _TYPE).ljust(_TYPE),
            nulls.rjust(_NULLS),
            _fit(distinct, _DISTINCT).rjust(_DISTINCT),
            _fit(summary, _SUMMARY).ljust(_SUMMARY),
            _fit(flags, _FLAGS),
        )
    ).rstrip()


def _column_cells(column: dict[str, Any]) -> tuple[str, str, str, str, str, str]:
    return (
        column["name"],
        column["type_str"],
        format_pct(column["null_pct"]),
        format_count(column["unique_approx"]),
        column_summary(column),
        ",".join(column_flags(column)),
    )


def _threshold(profile: dict[str, Any]) -> str:
    return f"{profile.get('correlation_threshold', 0.7):g}"


def _no_pairs_line(profile: dict[str, Any]) -> str:
    return f"  none with |r| >= {_threshold(profile)}"


def _correlation_lines(profile: dict[str, Any]) -> list[str]:
    if not profile["correlations"]:
        return [_no_pairs_line(profile)]
    lines = []
    for correlation in profile["correlations"]:
        # Each name is shortened on its own so both stay recognisable.
        pair = f"{_fit(correlation['col_a'], 19)} <-> {_fit(correlation['col_b'], 19)}"
        lines.append(
            f"  {pair.ljust(44)} r={correlation['r']:+.3f}  {correlation_label(correlation)}"
        )
    return lines


def _range_summary(column: dict[str, Any]) -> str:
    """Min, quartiles and max where the shape has them, else the numbers' min and max."""
    quartiles = quartile_summary(column)
    if quartiles:
        return quartiles
    numbers = column["type_str"] in NUMERIC_TYPES and column["type_str"] != "bool"
    if numbers and column["non_null_count"] > 0:
        return f"min {format_number(column['val_min'])}  max {format_number(column['val_max'])}"
    return ""


def _shape_lines(profile: dict[str, Any]) -> list[str]:
    """Per column: its kind, range and quartiles, then its top values."""
    lines = []
    for column in profile["columns"]:
        summary = _range_summary(column)
        top = top_values_summary(column)
        if not summary and not top:
            continue
        kind = column.get("kind") or column["type_str"]
        # The name is shortened on its own so the numbers stay in view; a
        # range too long for the line (dates) goes on its own line.
        title = f"  {_fit(column['name'], 24)} ({kind})"
        if len(f"{title}  {summary}") <= WIDTH - 1:
            lines.append(f"{title}  {summary}".rstrip())
        else:
            lines += [title, _fit(f"    {summary.replace('  ', ' ')}", WIDTH - 1)]
        if top:
            lines.append(_fit(f"    top: {top}", WIDTH - 1))
    return ["", "ranges and quartiles", *lines] if lines else []


def _alert_lines(profile: dict[str, Any]) -> list[str]:
    alerts = profile.get("alerts") or []
    lines = []
    for alert in alerts:
        where = "data set" if alert["column"] is None else _fit(alert["column"], 24)
        lines.append(_fit(f"  {where}: {alert['message']}", WIDTH - 1))
    return ["", f"alerts ({len(alerts)})", *lines] if alerts else []


def ragged_warning(profile: dict[str, Any]) -> str | None:
    """The warning line for records whose field count is not the header's, if any."""
    ragged = profile.get("ragged_rows")
    if not ragged or not (ragged["too_few"] or ragged["too_many"]):
        return None
    where = ", ".join(str(line) for line in ragged["first_lines"])
    return (
        f"warning: {ragged['too_few']} rows with too few fields, "
        f"{ragged['too_many']} with too many" + (f" (first at lines {where})" if where else "")
    )


# Missing patterns shown in the terminal report; the HTML report lists 10.
_SHOWN_PATTERNS = 3


def _whole_row_lines(profile: dict[str, Any]) -> list[str]:
    """Duplicate rows and the columns most often missing together, when counted."""
    duplicates = profile.get("duplicate_rows")
    if duplicates is None:
        return []
    count = format_count(duplicates["count"])
    if duplicates.get("estimated"):
        count = f"about {count} (+- {format_count(duplicates['error'])})"
    line = f"  duplicate rows: {count}"
    rows = profile["num_rows"]
    if rows:
        line += f" ({format_pct(100.0 * duplicates['count'] / rows)})"
    lines = ["", "whole rows", line]
    for example in (duplicates.get("examples") or [])[:_SHOWN_PATTERNS]:
        row = example["row"]
        shown = "(record not kept)" if row is None else " | ".join(cell or "" for cell in row)
        lines.append(f"  {format_count(example['count'])} times: {shown}")
    complete = profile.get("complete_rows")
    if complete is not None:
        lines.append(f"  rows with no missing cell: {format_count(complete)}")
    for pattern in (profile.get("missing_patterns") or [])[:_SHOWN_PATTERNS]:
        lines.append(
            f"  missing together: {', '.join(pattern['columns'])} "
            f"({format_count(pattern['count'])} rows)"
        )
    return [_fit(line, WIDTH - 1) for line in lines]


def render_text(profile: dict[str, Any]) -> str:
    """The report as plain ASCII lines no wider than 80 columns."""
    header = ("column", "type", "nulls", "distinct", "summary", "flags")
    lines = [
        _title(profile),
        _fit(dataset_summary(profile), WIDTH - 1),
    ]
    warning = ragged_warning(profile)
    if warning is not None:
        lines.append(_fit(warning, WIDTH - 1))
    lines += [
        "",
        _table_line(header),
        _table_line(["-" * w for w in (_NAME, _TYPE, _NULLS, _DISTINCT, _SUMMARY, _FLAGS)]),
    ]
    lines += [_table_line(_column_cells(column)) for column in profile["columns"]]
    lines += _shape_lines(profile)
    lines += ["", f"correlations (|r| >= {_threshold(profile)})"]
    lines += _correlation_lines(profile)
    lines += _whole_row_lines(profile)
    lines += _alert_lines(profile)
    return "\n".join(lines)


def _rich_report(profile: dict[str, Any]) -> Any:
    from rich import box
    from rich.console import Group
    from rich.table import Table
    from rich.text import Text

    title = Text(_title(profile), style="bold")
    summary = Text(dataset_summary(profile), style="dim")

    columns = Table(box=box.SIMPLE_HEAD, pad_edge=False, expand=False)
    columns.add_column("column", style="bold", overflow="ellipsis", no_wrap=True, max_width=_NAME)
    columns.add_column("type", style="cyan", no_wrap=True)
    columns.add_column("nulls", justify="right", no_wrap=True)
    columns.add_column("distinct", justify="right", no_wrap=True)
    columns.add_column("summary", overflow="ellipsis", no_wrap=True, max_width=_SUMMARY)
    columns.add_column("flags", style="yellow", overflow="ellipsis", no_wrap=True)
    # Cells are Text, never str: rich would read "[/]" or "[link=...]" in a
    # column name as markup. Each is escaped and shortened here, so rich's own
    # shortening does not cut an escape.
    widths = (_NAME, WIDTH, _NULLS, _DISTINCT, _SUMMARY, WIDTH)
    for column in profile["columns"]:
        cells = [
            Text(_fit(cell, width))
            for cell, width in zip(_column_cells(column), widths, strict=True)
        ]
        if column["has_high_nulls"]:
            cells[2].stylize("red")
        columns.add_row(*cells)

    correlations = Table(box=box.SIMPLE_HEAD, pad_edge=False, title_justify="left")
    correlations.add_column("pair", overflow="ellipsis", no_wrap=True, max_width=44)
    correlations.add_column("r", justify="right", no_wrap=True)
    correlations.add_column("strength", no_wrap=True)
    for correlation in profile["correlations"]:
        colour = "blue" if correlation["r"] > 0 else "magenta"
        correlations.add_row(
            Text(f"{_fit(correlation['col_a'], 19)} <-> {_fit(correlation['col_b'], 19)}"),
            Text(f"{correlation['r']:+.3f}", style=colour),
            Text(correlation_label(correlation)),
        )
    parts: list[Any] = [title, summary]
    warning = ragged_warning(profile)
    if warning is not None:
        parts.append(Text(warning, style="yellow"))
    parts.append(columns)
    shape_lines = _shape_lines(profile)
    if shape_lines:
        parts.append(Text(shape_lines[1], style="bold"))
        parts += [Text(line) for line in shape_lines[2:]]
    parts.append(Text(f"correlations (|r| >= {_threshold(profile)})", style="bold"))
    parts.append(correlations if profile["correlations"] else Text(_no_pairs_line(profile)))
    whole_rows = _whole_row_lines(profile)
    if whole_rows:
        parts.append(Text(whole_rows[1], style="bold"))
        parts += [Text(line) for line in whole_rows[2:]]
    alert_lines = _alert_lines(profile)
    if alert_lines:
        parts.append(Text(alert_lines[1], style="bold yellow"))
        parts += [Text(line) for line in alert_lines[2:]]
    return Group(*parts)


def print_report(profile: dict[str, Any], console: Any = None) -> None:
    """Writes the report to `console` (a rich Console) or standard output."""
    if console is None:
        if not sys.stdout.isatty():
            print(render_text(profile))
            return
        try:
            from rich.console import Console
        except ImportError:
            print(render_text(profile))
            return
        console = Console()
    console.print(_rich_report(profile))
