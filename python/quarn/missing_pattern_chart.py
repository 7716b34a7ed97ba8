"""Which columns go missing together, drawn as a grid (inline SVG).

One row per common missing pattern, most common first; one column per table
column that is missing in any of those patterns, in source order. A filled
cell marks a column missing in that pattern, and a bar on the right gives the
pattern's row count on a scale shared by all rows, so both the shape of the
gaps (which columns travel together) and how often each shape occurs can be
read at a glance. Column names stand rotated above the grid and every row has
its columns and count as a tooltip. The SVG scales with its box (the report
styles it max-width:100%), so it is drawn at a size whose text stays legible
when a phone screen shrinks it.
"""

from html import escape
from typing import Any

from quarn.formatting import format_count, format_pct
from quarn.terminal_text import visible

# The report's MISSING_COLOUR and TRACK_COLOUR, so "missing" has one colour
# on the page (the report imports this module, so they are not imported here).
CELL_MISSING_COLOUR = "#d1495b"
CELL_PRESENT_COLOUR = "#e3e7ec"
PATTERN_BAR_COLOUR = "#5f3dc4"
# Beyond this many columns the grid keeps the ones missing in most of the
# shown rows, so a wide table's chart stays readable.
MAX_CHART_COLUMNS = 30
_CELL = 22
_GAP = 2
_LABEL_CHARS = 18
_LABEL_HEIGHT = 104  # room for an 18-character name rotated by 45 degrees
_BAR_GAP = 10
_BAR_WIDTH = 160
_COUNT_WIDTH = 110  # the count text after the longest bar, and the last name's tail


def _shown(text: str) -> str:
    return escape(visible(text))


def _short(name: str) -> str:
    return name if len(name) <= _LABEL_CHARS else name[: _LABEL_CHARS - 1] + "\u2026"


def chart_columns(patterns: list[dict[str, Any]], names: list[str]) -> list[str]:
    """The columns the grid shows: missing in some pattern, in source order.

    With more than MAX_CHART_COLUMNS of them, those missing in the most rows
    of the shown patterns (ties: source order) are kept.
    """
    weight: dict[str, int] = {}
    for pattern in patterns:
        for name in pattern["columns"]:
            weight[name] = weight.get(name, 0) + pattern["count"]
    order = {name: index for index, name in enumerate(names)}
    # Source order; a name the column list lacks (it should not) goes last.
    present = sorted(weight, key=lambda name: (order.get(name, len(names)), name))
    if len(present) > MAX_CHART_COLUMNS:
        kept = set(
            sorted(present, key=lambda name: (-weight[name], order.get(name, 0)))[
                :MAX_CHART_COLUMNS
            ]
        )
        present = [name for name in present if name in kept]
    return present


def missing_pattern_chart(patterns: list[dict[str, Any]], names: list[str]) -> str:
    """The patterns (dicts of columns, count, share, error) as an SVG grid with bars."""
    if not patterns:
        return ""
    columns = chart_columns(patterns, names)
    step = _CELL + _GAP
    grid_width = len(columns) * step
    bar_left = grid_width + _BAR_GAP
    width = bar_left + _BAR_WIDTH + _COUNT_WIDTH
    height = _LABEL_HEIGHT + len(patterns) * step
    largest = max(pattern["count"] for pattern in patterns) or 1
    body = []
    for index, name in enumerate(columns):
        x = index * step + _CELL / 2 + 4
        y = _LABEL_HEIGHT - 6
        body.append(
            f'<text x="{x:.1f}" y="{y}" transform="rotate(-45 {x:.1f} {y})" fill="#3e4c59">'
            f"<title>{_shown(name)}</title>{_shown(_short(name))}</text>"
        )
    for row, pattern in enumerate(patterns):
        y = _LABEL_HEIGHT + row * step
        missing = set(pattern["columns"])
        count = format_count(pattern["count"])
        if pattern.get("error"):
            count += f" (+ up to {format_count(pattern['error'])})"
        share = format_pct(100.0 * pattern["share"])
        tip = f"{', '.join(pattern['columns'])} missing together: {count} rows ({share})"
        cells = "".join(
            f'<rect x="{index * step}" y="{y}" width="{_CELL}" height="{_CELL}" '
            f'fill="{CELL_MISSING_COLOUR if name in missing else CELL_PRESENT_COLOUR}"/>'
            for index, name in enumerate(columns)
        )
        bar = max(1.0, pattern["count"] / largest * _BAR_WIDTH)
        body.append(
            f"<g><title>{_shown(tip)}</title>{cells}"
            f'<rect x="{bar_left}" y="{y + 3}" width="{bar:.1f}" height="{_CELL - 6}" '
            f'fill="{PATTERN_BAR_COLOUR}"/>'
            f'<text x="{bar_left + bar + 4:.1f}" y="{y + _CELL - 5}" fill="#3e4c59">'
            f"{_shown(format_count(pattern['count']))}</text></g>"
        )
    return (
        f'<svg class="patterns-chart" viewBox="0 0 {width} {height}" width="{width}" '
        f'height="{height}" role="img" aria-label="Missing cells by pattern">'
        + "".join(body)
        + "</svg>"
    )
