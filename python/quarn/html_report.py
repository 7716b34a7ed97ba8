"""The HTML report: one self-contained page that opens offline.

Styles are inline and the charts are inline SVG, so the file needs no script,
font or image from anywhere. Every rule is scoped under `.quarn-report`, so
the same markup can sit inside a notebook without restyling its page.
"""

from html import escape
from typing import Any

from quarn.formatting import (
    column_flags,
    correlation_label,
    flag_explanation,
    format_count,
    format_number,
    format_pct,
    format_value,
)
from quarn.records import NUMERIC_TYPES, TEXT_TYPES

MISSING_COLOUR = "#d1495b"
DISTINCT_COLOUR = "#00798c"
POSITIVE_COLOUR = "#3b5bdb"
NEGATIVE_COLOUR = "#e8590c"
# Wider data sets chart their first columns only; every column keeps a card.
MAX_CHART_ROWS = 60

_CHART_WIDTH = 760
_LABEL_WIDTH = 180
_BAR_WIDTH = 460
_ROW_HEIGHT = 22

_STYLE = (
    """
.quarn-report{font-family:-apple-system,"Segoe UI",Roboto,"DejaVu Sans",Helvetica,Arial,
 sans-serif;color:#1f2933;line-height:1.4;max-width:1100px;margin:0 auto;padding:8px 16px}
.quarn-report h1{font-size:1.6em;margin:.2em 0}
.quarn-report h2{font-size:1.2em;margin:1.4em 0 .5em;border-bottom:1px solid #d9dee5;
 padding-bottom:.2em}
.quarn-report h3{font-size:1em;margin:0;overflow:hidden;text-overflow:ellipsis;
 white-space:nowrap}
.quarn-report .path{color:#616e7c;margin:0;word-break:break-all}
.quarn-report .tiles{display:flex;flex-wrap:wrap;gap:10px;margin-top:12px}
.quarn-report .tile{background:#f5f7fa;border:1px solid #e4e7eb;border-radius:8px;
 padding:8px 14px;min-width:110px}
.quarn-report .tile .value{font-size:1.35em;font-weight:600}
.quarn-report .tile .label{color:#616e7c;font-size:.85em}
.quarn-report .note{color:#616e7c;font-size:.9em}
.quarn-report svg{max-width:100%;height:auto;font-size:12px}
.quarn-report svg text{fill:#1f2933}
.quarn-report .cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(250px,1fr));
 gap:12px}
.quarn-report .card{border:1px solid #e4e7eb;border-radius:8px;padding:10px 12px;
 background:#fff}
.quarn-report .card header{display:flex;justify-content:space-between;align-items:center;
 gap:8px}
.quarn-report .badge{font-size:.75em;padding:1px 8px;border-radius:10px;background:#e4e7eb;
 white-space:nowrap}
.quarn-report .badge.numeric{background:#dbe4ff}
.quarn-report .badge.text{background:#d3f9d8}
.quarn-report .flag{display:inline-block;font-size:.75em;margin:4px 4px 0 0;padding:1px 7px;
 border-radius:10px;background:#fff3bf;color:#7c5e10}
.quarn-report .meter{height:6px;background:#eef0f3;border-radius:3px;margin:8px 0 4px;
 overflow:hidden}
.quarn-report .meter span{display:block;height:100%;background:"""
    + MISSING_COLOUR
    + """}
.quarn-report dl{display:grid;grid-template-columns:auto 1fr;gap:2px 12px;margin:6px 0 0;
 font-size:.9em}
.quarn-report dt{color:#616e7c}
.quarn-report dd{margin:0;text-align:right;font-variant-numeric:tabular-nums}
.quarn-report .hist{display:block;margin-top:8px;width:100%;height:auto}
.quarn-report table.top{width:100%;border-collapse:collapse;font-size:.85em;margin-top:8px}
.quarn-report table.top td{padding:1px 4px;border-top:1px solid #eef0f3}
.quarn-report table.top td.value{max-width:150px;overflow:hidden;text-overflow:ellipsis;
 white-space:nowrap}
.quarn-report table.top td.count{text-align:right;font-variant-numeric:tabular-nums}
.quarn-report footer{color:#9aa5b1;font-size:.8em;margin:2em 0 1em}
"""
)


def _short(text: str, limit: int = 24) -> str:
    return text if len(text) <= limit else text[: limit - 1] + "\u2026"


def _svg(height: int, body: list[str], label: str) -> str:
    return (
        f'<svg viewBox="0 0 {_CHART_WIDTH} {height}" width="{_CHART_WIDTH}" height="{height}" '
        f'role="img" aria-label="{escape(label)}">' + "".join(body) + "</svg>"
    )


def _row_label(y: float, name: str, shown: str) -> str:
    """A row's label: `shown` fits the label area, the full `name` is its tooltip."""
    return (
        f'<text x="{_LABEL_WIDTH - 8}" y="{y}" text-anchor="end" dominant-baseline="middle">'
        f"<title>{escape(name)}</title>{escape(shown)}</text>"
    )


def bar_chart(rows: list[tuple[str, float, str]], colour: str, label: str) -> str:
    """Horizontal bars on a 0-1 scale: (name, fraction, value text) per row."""
    body = []
    for index, (name, fraction, value_text) in enumerate(rows):
        top = index * _ROW_HEIGHT
        middle = top + _ROW_HEIGHT / 2
        width = max(0.0, min(1.0, fraction)) * _BAR_WIDTH
        body.append(_row_label(middle, name, _short(name)))
        body.append(
            f'<rect x="{_LABEL_WIDTH}" y="{top + 3}" width="{_BAR_WIDTH}" '
            f'height="{_ROW_HEIGHT - 6}" fill="#eef0f3"/>'
        )
        if width > 0:
            body.append(
                f'<rect x="{_LABEL_WIDTH}" y="{top + 3}" width="{width:.1f}" '
                f'height="{_ROW_HEIGHT - 6}" fill="{colour}"/>'
            )
        body.append(
            f'<text x="{_LABEL_WIDTH + _BAR_WIDTH + 8}" y="{middle}" '
            f'dominant-baseline="middle">{escape(value_text)}</text>'
        )
    return _svg(len(rows) * _ROW_HEIGHT, body, label)


def correlation_chart(correlations: list[dict[str, Any]]) -> str:
    """Bars from the centre line out to r, right for positive, left for negative."""
    axis_top = 20
    centre = _LABEL_WIDTH + _BAR_WIDTH / 2
    half = _BAR_WIDTH / 2
    height = axis_top + len(correlations) * _ROW_HEIGHT
    body = []
    for tick in (-1.0, -0.5, 0.0, 0.5, 1.0):
        x = centre + tick * half
        body.append(
            f'<line x1="{x}" y1="{axis_top - 4}" x2="{x}" y2="{height}" '
            f'stroke="{"#9aa5b1" if tick == 0 else "#e4e7eb"}"/>'
        )
        tick_text = f"{tick:+g}" if tick else "0"
        body.append(f'<text x="{x}" y="10" text-anchor="middle">{tick_text}</text>')
    for index, correlation in enumerate(correlations):
        top = axis_top + index * _ROW_HEIGHT
        middle = top + _ROW_HEIGHT / 2
        r = max(-1.0, min(1.0, correlation["r"] or 0.0))
        x = centre if r >= 0 else centre + r * half
        colour = POSITIVE_COLOUR if r >= 0 else NEGATIVE_COLOUR
        a, b = correlation["col_a"], correlation["col_b"]
        body.append(
            _row_label(middle, f"{a} \u2194 {b}", f"{_short(a, 10)} \u2194 {_short(b, 10)}")
        )
        body.append(
            f'<rect x="{x:.1f}" y="{top + 3}" width="{abs(r) * half:.1f}" '
            f'height="{_ROW_HEIGHT - 6}" fill="{colour}"><title>'
            f"{escape(correlation_label(correlation))}</title></rect>"
        )
        body.append(
            f'<text x="{_LABEL_WIDTH + _BAR_WIDTH + 8}" y="{middle}" dominant-baseline="middle">'
            f"r = {r:+.3f}</text>"
        )
    return _svg(height, body, "Correlated column pairs")


def _tile(value: str, label: str) -> str:
    return (
        f'<div class="tile"><div class="value">{escape(value)}</div>'
        f'<div class="label">{escape(label)}</div></div>'
    )


def _overview(profile: dict[str, Any]) -> str:
    tiles = [
        _tile(format_count(profile["num_rows"]), "rows"),
        _tile(format_count(profile["num_cols"]), "columns"),
        _tile(format_count(profile["num_numeric"]), "numeric columns"),
        _tile(format_count(profile["num_string"]), "text columns"),
        _tile(format_pct(profile["overall_null_pct"]), "missing cells"),
        _tile(format_count(len(profile["correlations"])), "correlated pairs"),
    ]
    if profile["scan_time_ms"]:
        tiles.append(_tile(f"{format_number(profile['scan_time_ms'])} ms", "scan time"))
    if profile["is_sampled"]:
        tiles.append(_tile("yes", "sampled"))
    return '<section class="tiles">' + "".join(tiles) + "</section>"


def _chart_section(title: str, columns: list[dict[str, Any]], chart: str) -> str:
    note = ""
    if len(columns) > MAX_CHART_ROWS:
        note = f'<p class="note">Showing the first {MAX_CHART_ROWS} of {len(columns)} columns.</p>'
    return f"<section><h2>{escape(title)}</h2>{note}{chart}</section>"


def _missing_section(columns: list[dict[str, Any]]) -> str:
    rows = [
        (
            column["name"],
            (column["null_pct"] or 0.0) / 100.0,
            f"{format_pct(column['null_pct'])} ({format_count(column['null_count'])})",
        )
        for column in columns[:MAX_CHART_ROWS]
    ]
    chart = bar_chart(rows, MISSING_COLOUR, "Missing values per column")
    return _chart_section("Missing values", columns, chart)


def _distinct_section(columns: list[dict[str, Any]]) -> str:
    # The estimate can exceed the value count slightly; the bar stops at 100%.
    rows = [
        (
            column["name"],
            (column["unique_pct"] or 0.0) / 100.0,
            f"{format_count(column['unique_approx'])} ({format_pct(column['unique_pct'])})",
        )
        for column in columns[:MAX_CHART_ROWS]
    ]
    chart = bar_chart(rows, DISTINCT_COLOUR, "Distinct values per column")
    return _chart_section("Distinct values (approximate)", columns, chart)


def _correlation_section(correlations: list[dict[str, Any]]) -> str:
    if not correlations:
        body = '<p class="note">No pair of numeric columns has |r| \u2265 0.7.</p>'
    else:
        body = correlation_chart(correlations)
    return f"<section><h2>Correlations (|r| \u2265 0.7)</h2>{body}</section>"


def _stat_rows(column: dict[str, Any]) -> list[tuple[str, str]]:
    count, pct = format_count, format_pct
    rows = [
        ("values", f"{count(column['non_null_count'])} of {count(column['total_count'])}"),
        ("missing", f"{count(column['null_count'])} ({pct(column['null_pct'])})"),
        ("distinct", f"{count(column['unique_approx'])} ({pct(column['unique_pct'])})"),
    ]
    if column["non_null_count"] <= 0:
        return rows
    if column["type_str"] in NUMERIC_TYPES:
        rows += [
            ("mean", format_number(column["mean"])),
            ("std dev", format_number(column["stddev"])),
            ("min", format_number(column["val_min"])),
            ("max", format_number(column["val_max"])),
            ("range", format_number(column["range"])),
            ("skewness", format_number(column["skewness"])),
            ("excess kurtosis", format_number(column["kurtosis"])),
        ]
    elif column["type_str"] == "str" or (
        column["type_str"] in TEXT_TYPES and column["max_str_len"]
    ):
        # Dates and times carry no text lengths: only their count and distinctness.
        rows += [
            ("shortest (bytes)", format_count(column["min_str_len"])),
            ("longest (bytes)", format_count(column["max_str_len"])),
            ("mean length", format_number(column["mean_str_len"])),
        ]
    return rows


_HIST_WIDTH = 240
_HIST_HEIGHT = 56


def histogram_chart(histogram: dict[str, list[Any]], name: str) -> str:
    """A column's histogram as small inline SVG bars, each bin's range as its tooltip."""
    counts = histogram["counts"]
    edges = histogram["edges"]
    tallest = max(counts) if counts else 0
    if tallest <= 0:
        return ""
    width = _HIST_WIDTH / len(counts)
    body = []
    for index, count in enumerate(counts):
        height = count / tallest * (_HIST_HEIGHT - 2)
        tip = f"{format_value(edges[index])} to {format_value(edges[index + 1])}: {count:,}"
        body.append(
            f'<rect x="{index * width:.2f}" y="{_HIST_HEIGHT - height:.2f}" '
            f'width="{max(width - 1, 0.5):.2f}" height="{height:.2f}" fill="{DISTINCT_COLOUR}">'
            f"<title>{escape(tip)}</title></rect>"
        )
    return (
        f'<svg class="hist" viewBox="0 0 {_HIST_WIDTH} {_HIST_HEIGHT}" width="{_HIST_WIDTH}" '
        f'height="{_HIST_HEIGHT}" role="img" aria-label="{escape(f"Histogram of {name}")}">'
        + "".join(body)
        + "</svg>"
    )


def _top_values_table(column: dict[str, Any]) -> str:
    top = column.get("top_values") or []
    if not top:
        return ""
    rows = "".join(
        f'<tr><td class="value" title="{escape(format_value(entry["value"]))}">'
        f"{escape(format_value(entry['value']))}</td>"
        f'<td class="count">{escape(format_count(entry["count"]))}</td>'
        f'<td class="count">{escape(format_pct(entry["share"] * 100.0))}</td></tr>'
        for entry in top[:5]
    )
    return f'<table class="top" aria-label="most frequent values">{rows}</table>'


def _shape_rows(column: dict[str, Any]) -> list[tuple[str, str]]:
    rows = []
    quantiles = column.get("quantiles")
    if quantiles:
        rows += [
            ("5%", format_value(quantiles["p5"])),
            ("25%", format_value(quantiles["p25"])),
            ("median", format_value(quantiles["p50"])),
            ("75%", format_value(quantiles["p75"])),
            ("95%", format_value(quantiles["p95"])),
        ]
        if column["type_str"] not in NUMERIC_TYPES:
            rows += [
                ("first", format_value(column["first"])),
                ("last", format_value(column["last"])),
            ]
    for key, label in (
        ("zeros", "zeros"),
        ("negatives", "negatives"),
        ("infinite", "infinite"),
        ("empty_texts", "empty texts"),
    ):
        if column.get(key):
            rows.append((label, format_count(column[key])))
    if column.get("min_chars") is not None:
        rows.append(("characters", f"{column['min_chars']}-{column['max_chars']}"))
    return rows


def _card(column: dict[str, Any]) -> str:
    type_str = column["type_str"]
    group = "numeric" if type_str in NUMERIC_TYPES else "text" if type_str in TEXT_TYPES else ""
    flags = "".join(
        f'<span class="flag" title="{escape(flag_explanation(word))}">{escape(word)}</span>'
        for word in column_flags(column)
    )
    stats = "".join(
        f"<dt>{escape(key)}</dt><dd>{escape(value)}</dd>"
        for key, value in _stat_rows(column) + _shape_rows(column)
    )
    histogram = column.get("histogram")
    shape = (histogram_chart(histogram, column["name"]) if histogram else "") + (
        _top_values_table(column)
    )
    kind = column.get("kind")
    badge = type_str if kind is None or kind == type_str else f"{type_str} · {kind}"
    missing_width = max(0.0, min(100.0, column["null_pct"] or 0.0))
    return (
        f'<article class="card"><header><h3 title="{escape(column["name"])}">'
        f'{escape(column["name"])}</h3><span class="badge {group}">{escape(badge)}</span>'
        f"</header><div>{flags}</div>"
        f'<div class="meter" title="missing"><span style="width:{missing_width:.1f}%"></span></div>'
        f"<dl>{stats}</dl>{shape}</article>"
    )


def render_html(profile: dict[str, Any], fragment: bool = False) -> str:
    """The report for `profile` (a `Profile.to_dict()`), as a page or a fragment."""
    source = profile["file_name"] or profile["file_path"]
    columns = profile["columns"]
    body = (
        '<div class="quarn-report">'
        f"<style>{_STYLE}</style>"
        f"<header><h1>quarn profile: {escape(source)}</h1>"
        + (
            f'<p class="path">{escape(profile["file_path"])}</p>'
            if profile["file_path"] != source
            else ""
        )
        + "</header>"
        + _overview(profile)
        + _missing_section(columns)
        + _distinct_section(columns)
        + _correlation_section(profile["correlations"])
        + '<section><h2>Columns</h2><div class="cards">'
        + "".join(_card(column) for column in columns)
        + "</div></section>"
        + "<footer>Generated by quarn.</footer></div>"
    )
    if fragment:
        return body
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"<title>quarn profile: {escape(source)}</title></head>"
        f'<body style="margin:0;background:#fff">{body}</body></html>\n'
    )
