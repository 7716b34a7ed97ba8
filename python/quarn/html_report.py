"""The HTML report: one self-contained page that opens offline.

Styles are inline and the charts are inline SVG or plain boxes, so the file
needs no script, font or image from anywhere. Every rule is scoped under
`.quarn-report`, so the same markup can sit inside a notebook without
restyling its page. The page reads top-down: an overview, the alerts,
missing cells per column, one section per column, the correlations (heatmap
and list), sample rows, and a footer with how the run went. Names and
values wrap rather than being cut, and each carries its full text as a
tooltip, so the page works from a phone to a wide screen. `render_summary`
is the compact table a notebook shows.
"""

from html import escape
from typing import Any

from quarn.formatting import (
    correlation_label,
    format_count,
    format_number,
    format_pct,
    format_value,
)
from quarn.missing_pattern_chart import chart_columns, missing_pattern_chart
from quarn.records import NUMERIC_TYPES, TEXT_TYPES
from quarn.terminal_text import visible

MISSING_COLOUR = "#d1495b"
DISTINCT_COLOUR = "#00798c"
POSITIVE_COLOUR = "#3b5bdb"
NEGATIVE_COLOUR = "#e8590c"
TRACK_COLOUR = "#e3e7ec"  # the full 0-100% scale behind a bar
# The heatmap shows at most this many columns: those with the strongest
# correlations, so a wide table's pattern stays readable and the page small.
MAX_HEATMAP_COLUMNS = 30
# Sample rows show at most this many columns; to_dict() keeps them all.
MAX_SAMPLE_COLUMNS = 40
TOP_VALUES_SHOWN = 5
# The notebook view lists at most this many columns; the full report has all.
MAX_SUMMARY_ROWS = 100

_STYLE = (
    """
.quarn-report{font-family:-apple-system,"Segoe UI",Roboto,"DejaVu Sans",Helvetica,Arial,
 sans-serif;color:#1f2933;line-height:1.4;max-width:1100px;margin:0 auto;padding:8px 16px;
 overflow-wrap:anywhere}
.quarn-report h1{font-size:1.6em;margin:.2em 0}
.quarn-report h2{font-size:1.2em;margin:1.4em 0 .5em;border-bottom:1px solid #d9dee5;
 padding-bottom:.2em}
.quarn-report h3{font-size:1em;margin:0}
.quarn-report .path{color:#616e7c;margin:0}
.quarn-report .tiles{display:flex;flex-wrap:wrap;gap:10px;margin-top:12px}
.quarn-report .tile{background:#f5f7fa;border:1px solid #e4e7eb;border-radius:8px;
 padding:8px 14px;min-width:0}
.quarn-report .tile .value{font-size:1.35em;font-weight:600;font-variant-numeric:tabular-nums}
.quarn-report .tile .label{color:#616e7c;font-size:.85em}
.quarn-report .note{color:#616e7c;font-size:.9em}
.quarn-report svg{max-width:100%;height:auto;font-size:12px}
.quarn-report .cards{display:grid;grid-template-columns:repeat(auto-fill,
 minmax(min(300px,100%),1fr));gap:12px}
.quarn-report .card{border:1px solid #e4e7eb;border-radius:8px;padding:10px 12px;
 background:#fff;min-width:0}
.quarn-report .card header{display:flex;flex-wrap:wrap;justify-content:space-between;
 align-items:baseline;gap:4px 8px}
.quarn-report .badge{font-size:.75em;padding:1px 8px;border-radius:10px;background:#e4e7eb}
.quarn-report .badge.numeric{background:#dbe4ff}
.quarn-report .badge.text{background:#d3f9d8}
.quarn-report ul.alerts{list-style:none;padding:0;margin:6px 0}
.quarn-report ul.alerts li{margin:2px 0;padding:3px 8px;border-left:3px solid #f0b400;
 background:#fffbea;font-size:.9em}
.quarn-report ul.alerts .kind{color:#7c5e10;font-size:.85em;margin-right:6px}
.quarn-report dl{display:grid;grid-template-columns:auto 1fr;gap:2px 12px;margin:6px 0 0;
 font-size:.9em}
.quarn-report dt{color:#616e7c}
.quarn-report dd{margin:0;text-align:right;font-variant-numeric:tabular-nums}
.quarn-report .hist{display:block;margin-top:8px;width:100%;height:auto}
.quarn-report table{border-collapse:collapse;font-size:.85em}
.quarn-report td,.quarn-report th{padding:2px 6px;border-top:1px solid #eef0f3;
 text-align:left;vertical-align:top}
.quarn-report td.num,.quarn-report th.num{text-align:right;font-variant-numeric:tabular-nums;
 white-space:nowrap}
.quarn-report table.top{width:100%;margin-top:8px}
.quarn-report .bar{height:8px;border-radius:2px;background:"""
    + DISTINCT_COLOUR
    + """}
.quarn-report .bar.missing{background:"""
    + MISSING_COLOUR
    + """}
.quarn-report .track{background:"""
    + TRACK_COLOUR
    + """;border-radius:2px;min-width:40px}
.quarn-report table.missing{width:100%}
.quarn-report table.missing td.track-cell{width:45%}
.quarn-report .scroll{overflow-x:auto;max-width:100%}
.quarn-report table.rows td,.quarn-report table.rows th{max-width:16em}
.quarn-report table.rows tr.gap td{border-top:2px dashed #d9dee5}
.quarn-report svg.patterns-chart{display:block;margin:8px 0}
.quarn-report .heatmap{display:grid;gap:1px;margin:8px 0;font-size:.7em}
.quarn-report .heatmap .cell{aspect-ratio:1;min-width:0}
.quarn-report .heatmap .name{padding-right:6px;align-self:center}
.quarn-report .heatmap .head{text-align:center;color:#616e7c;min-width:0}
.quarn-report footer{color:#9aa5b1;font-size:.8em;margin:2em 0 1em}
"""
)


def _shown(text: str) -> str:
    """Text from the data for HTML: control and format characters made visible.

    Beyond HTML's own escaping, a bidirectional override (U+202E) in a name
    would reverse what follows it on the page and an ESC would act on a
    terminal the HTML is printed to; both show as escapes (`\u202e`), as in
    the terminal report.
    """
    return escape(visible(text))


def _group(type_str: str) -> str:
    return "numeric" if type_str in NUMERIC_TYPES else "text" if type_str in TEXT_TYPES else ""


def _tile(value: str, label: str) -> str:
    return (
        f'<div class="tile"><div class="value">{_shown(value)}</div>'
        f'<div class="label">{_shown(label)}</div></div>'
    )


def _kinds_text(columns: list[dict[str, Any]]) -> str:
    counts: dict[str, int] = {}
    for column in columns:
        kind = column.get("kind") or column["type_str"]
        counts[kind] = counts.get(kind, 0) + 1
    return ", ".join(f"{count} {kind}" for kind, count in sorted(counts.items()))


def _duplicate_tile(profile: dict[str, Any]) -> list[str]:
    duplicates = profile.get("duplicate_rows")
    if duplicates is None:
        return []
    value = format_count(duplicates["count"])
    if duplicates.get("estimated"):
        value = f"~{value}"
    label = "duplicate rows"
    if duplicates.get("estimated"):
        label += f" (+- {format_count(duplicates['error'])})"
    return [_tile(value, label)]


def _overview(profile: dict[str, Any]) -> str:
    tiles = [
        _tile(format_count(profile["num_rows"]), "rows"),
        _tile(format_count(profile["num_cols"]), "columns"),
        _tile(
            f"{format_pct(profile['overall_null_pct'])}",
            f"missing cells ({format_count(profile['total_null_cells'])})",
        ),
        *_duplicate_tile(profile),
        _tile(format_count(len(profile.get("alerts") or [])), "alerts"),
        _tile(format_count(len(profile["correlations"])), "correlated pairs"),
    ]
    if profile["is_sampled"]:
        source_rows = profile.get("rows_in_source")
        label = "sampled rows"
        if source_rows is not None:
            about = "about " if profile.get("rows_in_source_estimated") else ""
            label += f" of {about}{format_count(source_rows)}"
        tiles.append(_tile("yes", label))
    kinds = _kinds_text(profile["columns"])
    return (
        '<section class="tiles">'
        + "".join(tiles)
        + "</section>"
        + (f'<p class="note">Column kinds: {_shown(kinds)}</p>' if kinds else "")
    )


def _alert_items(alerts: list[dict[str, Any]], with_column: bool) -> str:
    items = []
    for alert in alerts:
        where = ""
        if with_column:
            where = "data set" if alert["column"] is None else alert["column"]
            where = f"<strong>{_shown(where)}</strong>: "
        items.append(
            f'<li><span class="kind">{_shown(alert["kind"].replace("_", " "))}</span>'
            f"{where}{_shown(alert['message'])}</li>"
        )
    return '<ul class="alerts">' + "".join(items) + "</ul>"


def _alerts_section(profile: dict[str, Any]) -> str:
    alerts = profile.get("alerts") or []
    body = (
        _alert_items(alerts, with_column=True)
        if alerts
        else '<p class="note">Nothing stands out.</p>'
    )
    return f'<section><h2 id="alerts">Alerts ({len(alerts)})</h2>{body}</section>'


def _pattern_table(profile: dict[str, Any]) -> str:
    """The most common sets of columns missing together in one row."""
    patterns = profile.get("missing_patterns")
    if not patterns:
        return ""
    rows = []
    for pattern in patterns:
        listed = ", ".join(pattern["columns"])
        count = format_count(pattern["count"])
        if pattern["error"]:
            count += f" (+ up to {format_count(pattern['error'])})"
        rows.append(
            f"<tr><td>{_shown(listed)}</td>"
            f'<td class="num">{_shown(format_pct(100.0 * pattern["share"]))}</td>'
            f'<td class="num">{_shown(count)}</td></tr>'
        )
    complete = profile.get("complete_rows")
    note = (
        f'<p class="note">{_shown(format_count(complete))} rows have no missing cell.</p>'
        if complete is not None
        else ""
    )
    names = [column["name"] for column in profile["columns"]]
    shown = len(chart_columns(patterns, names))
    involved = len({name for pattern in patterns for name in pattern["columns"]})
    cut = (
        f'<p class="note">The grid shows the {shown} of {involved} columns '
        "missing in the most rows.</p>"
        if shown < involved
        else ""
    )
    return (
        "<h3>Missing together</h3>"
        '<p class="note">Each row is a set of columns missing in the same records '
        "(filled cells), most common first; the bar is its number of rows.</p>"
        + cut
        + missing_pattern_chart(patterns, names)
        + '<table class="patterns" aria-label="missing cell patterns">'
        '<tr><th>columns missing in the row</th><th class="num">share</th>'
        '<th class="num">rows</th></tr>' + "".join(rows) + "</table>" + note
    )


def _missing_section(profile: dict[str, Any]) -> str:
    """Missing cells per column, as rows with a bar on a 0-100% track, then
    the most common combinations of missing columns."""
    columns = profile["columns"]
    rows = []
    for column in columns:
        share = max(0.0, min(100.0, column["null_pct"] or 0.0))
        name = column["name"]
        rows.append(
            f'<tr><td title="{_shown(name)}">{_shown(name)}</td>'
            f'<td class="track-cell"><div class="track"><div class="bar missing" '
            f'style="width:{share:.1f}%"></div></div></td>'
            f'<td class="num">{_shown(format_pct(column["null_pct"]))}</td>'
            f'<td class="num">{_shown(format_count(column["null_count"]))}</td></tr>'
        )
    if not any(column["null_count"] for column in columns):
        return '<section><h2>Missing values</h2><p class="note">No missing cells.</p></section>'
    return (
        '<section><h2>Missing values</h2><table class="missing" aria-label="missing cells">'
        '<tr><th>column</th><th></th><th class="num">share</th><th class="num">cells</th></tr>'
        + "".join(rows)
        + "</table>"
        + _pattern_table(profile)
        + "</section>"
    )


_HIST_WIDTH = 240
_HIST_HEIGHT = 56


def histogram_chart(
    histogram: dict[str, list[Any]], name: str, width: int = _HIST_WIDTH, height: int = _HIST_HEIGHT
) -> str:
    """A column's histogram as small inline SVG bars, each bin's range as its tooltip."""
    counts = histogram["counts"]
    edges = histogram["edges"]
    tallest = max(counts) if counts else 0
    if tallest <= 0:
        return ""
    step = width / len(counts)
    body = []
    for index, count in enumerate(counts):
        bar = count / tallest * (height - 2)
        tip = (
            f"{format_value(edges[index])} to {format_value(edges[index + 1])}: "
            f"{format_count(count)}"
        )
        body.append(
            f'<rect x="{index * step:.1f}" y="{height - bar:.1f}" '
            f'width="{max(step - 1, 0.5):.1f}" height="{bar:.1f}" fill="{DISTINCT_COLOUR}">'
            f"<title>{_shown(tip)}</title></rect>"
        )
    return (
        f'<svg class="hist" viewBox="0 0 {width} {height}" width="{width}" '
        f'height="{height}" role="img" aria-label="{_shown(f"Histogram of {name}")}">'
        + "".join(body)
        + "</svg>"
    )


def _top_values_table(column: dict[str, Any]) -> str:
    """The most frequent values, each with a bar of its share of the values."""
    top = column.get("top_values") or []
    if not top or top[0]["count"] <= 1:
        return ""  # every value seen once: no value is more frequent than another
    rows = []
    for entry in top[:TOP_VALUES_SHOWN]:
        value = format_value(entry["value"])
        share = max(0.0, min(1.0, entry["share"]))
        rows.append(
            f'<tr><td title="{_shown(value)}">{_shown(value)}</td>'
            f'<td class="track-cell"><div class="track"><div class="bar" '
            f'style="width:{share * 100:.1f}%"></div></div></td>'
            f'<td class="num">{_shown(format_count(entry["count"]))}</td>'
            f'<td class="num">{_shown(format_pct(share * 100.0))}</td></tr>'
        )
    return f'<table class="top" aria-label="most frequent values">{"".join(rows)}</table>'


def _stat_rows(column: dict[str, Any]) -> list[tuple[str, str]]:
    count, pct = format_count, format_pct
    rows = [
        ("values", f"{count(column['non_null_count'])} of {count(column['total_count'])}"),
        ("missing", f"{count(column['null_count'])} ({pct(column['null_pct'])})"),
        ("distinct (approx.)", count(column["unique_approx"])),
    ]
    if column["non_null_count"] <= 0:
        return rows
    if column["type_str"] in NUMERIC_TYPES:
        rows += [
            ("mean", format_number(column["mean"])),
            ("std dev", format_number(column["stddev"])),
            ("min", format_number(column["val_min"])),
            ("max", format_number(column["val_max"])),
            ("skewness", format_number(column["skewness"])),
            ("excess kurtosis", format_number(column["kurtosis"])),
        ]
    elif column["type_str"] == "str" or (
        column["type_str"] in TEXT_TYPES and column["max_str_len"]
    ):
        # Dates and times carry no text lengths: only their count and distinctness.
        rows += [
            ("shortest (bytes)", count(column["min_str_len"])),
            ("longest (bytes)", count(column["max_str_len"])),
            ("mean length", format_number(column["mean_str_len"])),
        ]
    return rows


def _shape_rows(column: dict[str, Any]) -> list[tuple[str, str]]:
    rows = []
    quantiles = column.get("quantiles")
    if quantiles:
        if column["type_str"] not in NUMERIC_TYPES:
            rows.append(("first", format_value(column["first"])))
        rows += [
            ("5%", format_value(quantiles["p5"])),
            ("25%", format_value(quantiles["p25"])),
            ("median", format_value(quantiles["p50"])),
            ("75%", format_value(quantiles["p75"])),
            ("95%", format_value(quantiles["p95"])),
        ]
        if column["type_str"] not in NUMERIC_TYPES:
            rows.append(("last", format_value(column["last"])))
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


def _card(index: int, column: dict[str, Any], alerts: list[dict[str, Any]]) -> str:
    type_str = column["type_str"]
    stats = "".join(
        f"<dt>{_shown(key)}</dt><dd>{_shown(value)}</dd>"
        for key, value in _stat_rows(column) + _shape_rows(column)
    )
    histogram = column.get("histogram")
    shape = (histogram_chart(histogram, column["name"]) if histogram else "") + (
        _top_values_table(column)
    )
    kind = column.get("kind")
    badge = type_str if kind is None or kind == type_str else f"{type_str} · {kind}"
    own_alerts = _alert_items(alerts, with_column=False) if alerts else ""
    return (
        f'<article class="card" id="column-{index}"><header>'
        f'<h3 title="{_shown(column["name"])}">{_shown(column["name"])}</h3>'
        f'<span class="badge {_group(type_str)}">{_shown(badge)}</span>'
        f"</header>{own_alerts}"
        f"<dl>{stats}</dl>{shape}</article>"
    )


def _columns_section(profile: dict[str, Any]) -> str:
    by_column: dict[str, list[dict[str, Any]]] = {}
    for alert in profile.get("alerts") or []:
        if alert["column"] is not None:
            by_column.setdefault(alert["column"], []).append(alert)
    cards = []
    for index, column in enumerate(profile["columns"]):
        # Names may repeat: the alerts of a name go with its first column.
        cards.append(_card(index, column, by_column.pop(column["name"], [])))
    return '<section><h2>Columns</h2><div class="cards">' + "".join(cards) + "</div></section>"


def _heat_colour(r: float | None) -> str:
    if r is None:
        return "#f5f7fa"
    base = POSITIVE_COLOUR if r >= 0 else NEGATIVE_COLOUR
    alpha = round(min(1.0, abs(r)) * 255)
    return f"{base}{alpha:02x}"


def heatmap_columns(matrix: dict[str, Any], limit: int = MAX_HEATMAP_COLUMNS) -> list[int]:
    """The indexes of the `limit` columns with the strongest |r| to another, in source order."""
    names, rows = matrix["columns"], matrix["r"]
    if len(names) <= limit:
        return list(range(len(names)))

    def strongest(i: int) -> float:
        others = [abs(r) for j, r in enumerate(rows[i]) if j != i and r is not None]
        return max(others, default=0.0)

    ranked = sorted(range(len(names)), key=lambda i: (-strongest(i), i))
    return sorted(ranked[:limit])


def heatmap(matrix: dict[str, Any]) -> str:
    """The matrix as a grid of coloured cells: blue for r > 0, orange for r < 0."""
    names, rows = matrix["columns"], matrix["r"]
    shown = heatmap_columns(matrix)
    cells = ['<div class="head"></div>']
    cells += [f'<div class="head">{n + 1}</div>' for n in range(len(shown))]
    for n, i in enumerate(shown):
        cells.append(
            f'<div class="name" title="{_shown(names[i])}">{n + 1}. {_shown(names[i])}</div>'
        )
        for j in shown:
            r = rows[i][j]
            value = "no r" if r is None else f"r = {r:+.3f}"
            tip = f"{names[i]} \u2194 {names[j]}: {value}"
            cells.append(
                f'<div class="cell" style="background:{_heat_colour(r)}" '
                f'title="{_shown(tip)}"></div>'
            )
    note = ""
    if len(shown) < len(names):
        note = (
            f'<p class="note">Showing the {len(shown)} of {len(names)} numeric columns '
            "with the strongest correlations.</p>"
        )
    style = f"grid-template-columns:minmax(5em,14em) repeat({len(shown)},minmax(0,40px))"
    return (
        note
        + f'<div class="heatmap" role="img" aria-label="Correlation heatmap" style="{style}">'
        + "".join(cells)
        + "</div>"
        + '<p class="note">Blue: rises together; orange: one rises as the other falls; '
        "paler: weaker; grey: no r (no shared rows or no spread).</p>"
    )


def _correlation_table(profile: dict[str, Any]) -> str:
    rows = []
    for pair in profile["correlations"]:
        r = pair["r"]
        colour = POSITIVE_COLOUR if r >= 0 else NEGATIVE_COLOUR
        rows.append(
            f"<tr><td>{_shown(pair['col_a'])}</td><td>{_shown(pair['col_b'])}</td>"
            f'<td class="num" style="color:{colour}">r = {r:+.3f}</td>'
            f"<td>{_shown(correlation_label(pair))}</td></tr>"
        )
    return (
        '<table class="pairs" aria-label="correlated pairs">'
        '<tr><th>column</th><th>column</th><th class="num">r</th><th>strength</th></tr>'
        + "".join(rows)
        + "</table>"
    )


def _correlation_section(profile: dict[str, Any]) -> str:
    threshold = f"{profile.get('correlation_threshold', 0.7):g}"
    matrix = profile.get("correlation_matrix")
    parts = []
    if matrix and len(matrix["columns"]) >= 2:
        parts.append(heatmap(matrix))
    elif matrix is None:
        parts.append('<p class="note">This profile holds no correlation matrix.</p>')
    if profile["correlations"]:
        parts.append(_correlation_table(profile))
    else:
        parts.append(f'<p class="note">No pair of numeric columns has |r| \u2265 {threshold}.</p>')
    title = f"Correlations (|r| \u2265 {threshold} listed)"
    return f"<section><h2>{_shown(title)}</h2>{''.join(parts)}</section>"


def _duplicate_section(profile: dict[str, Any]) -> str:
    """The most repeated records, each with how often it occurs."""
    duplicates = profile.get("duplicate_rows") or {}
    examples = duplicates.get("examples")
    if not examples:
        return ""
    names = [column["name"] for column in profile["columns"]][:MAX_SAMPLE_COLUMNS]
    header = '<th class="num">times</th>' + "".join(
        f'<th title="{_shown(name)}">{_shown(name)}</th>' for name in names
    )
    rows = []
    for example in examples:
        times = f'<td class="num">{_shown(format_count(example["count"]))}</td>'
        if example["row"] is None:
            cells = f'<td class="note" colspan="{len(names)}">record not kept</td>'
        else:
            cells = "".join(
                '<td class="note">missing</td>' if cell is None else f"<td>{_shown(cell)}</td>"
                for cell in example["row"][: len(names)]
            )
        rows.append(f"<tr>{times}{cells}</tr>")
    note = "The records that occur most often, with how many times each occurs."
    return (
        "<section><h2>Duplicate rows</h2>"
        f'<p class="note">{_shown(note)}</p>'
        '<div class="scroll"><table class="rows" aria-label="most repeated records">'
        f"<tr>{header}</tr>{''.join(rows)}</table></div></section>"
    )


def _sample_note(head: int, rows: int) -> str:
    if rows > head:
        return f"The first {head} records, then {rows - head} from further on (below the line)."
    return f"The first {head} records."


def _sample_section(profile: dict[str, Any]) -> str:
    sample = profile.get("sample_rows")
    if not sample or not sample["rows"]:
        return ""
    names = sample["columns"][:MAX_SAMPLE_COLUMNS]
    note = ""
    if len(sample["columns"]) > len(names):
        note = (
            f'<p class="note">Showing the first {len(names)} of '
            f"{len(sample['columns'])} columns.</p>"
        )
    head = sample.get("head", len(sample["rows"]))
    header = "".join(f'<th title="{_shown(name)}">{_shown(name)}</th>' for name in names)
    rows = []
    for index, row in enumerate(sample["rows"]):
        cells = "".join(
            '<td class="note">missing</td>' if cell is None else f"<td>{_shown(cell)}</td>"
            for cell in row[: len(names)]
        )
        gap = ' class="gap"' if index == head and index > 0 else ""
        rows.append(f"<tr{gap}>{cells}</tr>")
    return (
        "<section><h2>Sample rows</h2>"
        f'<p class="note">{_shown(_sample_note(head, len(sample["rows"])))}</p>{note}'
        '<div class="scroll"><table class="rows" aria-label="sample rows">'
        f"<tr>{header}</tr>{''.join(rows)}</table></div></section>"
    )


def _footer(profile: dict[str, Any]) -> str:
    parts = ["Generated by quarn"]
    if profile["scan_time_ms"]:
        parts.append(f"scanned in {format_number(profile['scan_time_ms'])} ms")
    return f"<footer>{_shown(' · '.join(parts))}.</footer>"


def _title(profile: dict[str, Any]) -> str:
    return str(profile["file_name"] or profile["file_path"])


def render_html(profile: dict[str, Any], fragment: bool = False) -> str:
    """The report for `profile` (a `Profile.to_dict()`), as a page or a fragment."""
    source = _title(profile)
    body = (
        '<div class="quarn-report">'
        f"<style>{_STYLE}</style>"
        f"<header><h1>quarn profile: {_shown(source)}</h1>"
        + (
            f'<p class="path">{_shown(profile["file_path"])}</p>'
            if profile["file_path"] != source
            else ""
        )
        + "</header>"
        + _overview(profile)
        + _alerts_section(profile)
        + _missing_section(profile)
        + _columns_section(profile)
        + _correlation_section(profile)
        + _duplicate_section(profile)
        + _sample_section(profile)
        + _footer(profile)
        + "</div>"
    )
    if fragment:
        return body
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"<title>quarn profile: {_shown(source)}</title></head>"
        f'<body style="margin:0;background:#fff">{body}</body></html>\n'
    )


def _range_cell(column: dict[str, Any]) -> str:
    """Min to max for numbers and dates, else the most frequent value."""
    if column["non_null_count"] <= 0:
        return ""
    if column.get("quantiles"):
        return f"{format_value(column['first'])} \u2013 {format_value(column['last'])}"
    if column["type_str"] in NUMERIC_TYPES:
        return f"{format_number(column['val_min'])} \u2013 {format_number(column['val_max'])}"
    top = column.get("top_values") or []
    if top:
        return f"top: {format_value(top[0]['value'])} ({format_pct(top[0]['share'] * 100.0)})"
    return ""


def render_summary(profile: dict[str, Any]) -> str:
    """The compact notebook view: one row per column, then the alerts."""
    rows = []
    columns = profile["columns"]
    for column in columns[:MAX_SUMMARY_ROWS]:
        histogram = column.get("histogram")
        chart = histogram_chart(histogram, column["name"], 80, 18) if histogram else ""
        rows.append(
            f'<tr><td title="{_shown(column["name"])}">{_shown(column["name"])}</td>'
            f"<td>{_shown(column.get('kind') or column['type_str'])}</td>"
            f'<td class="num">{_shown(format_pct(column["null_pct"]))}</td>'
            f'<td class="num">{_shown(format_count(column["unique_approx"]))}</td>'
            f"<td>{_shown(_range_cell(column))}</td>"
            f'<td style="width:84px">{chart}</td></tr>'
        )
    alerts = profile.get("alerts") or []
    summary = (
        f"{format_count(profile['num_rows'])} rows \u00d7 {format_count(profile['num_cols'])}"
        f" columns, {format_pct(profile['overall_null_pct'])} missing cells,"
        f" {format_count(len(alerts))} alerts"
    )
    return (
        '<div class="quarn-report">'
        f"<style>{_STYLE}</style>"
        f"<h3>quarn profile: {_shown(_title(profile))}</h3>"
        f'<p class="note">{_shown(summary)}</p>'
        '<div class="scroll"><table class="summary" aria-label="columns">'
        '<tr><th>column</th><th>kind</th><th class="num">missing</th>'
        '<th class="num">distinct</th><th>range or top value</th><th></th></tr>'
        + "".join(rows)
        + "</table></div>"
        + (
            f'<p class="note">Showing the first {MAX_SUMMARY_ROWS} of {len(columns)} columns.</p>'
            if len(columns) > MAX_SUMMARY_ROWS
            else ""
        )
        + (_alert_items(alerts, with_column=True) if alerts else "")
        + '<p class="note">profile.to_html(path) writes the full report.</p>'
        + "</div>"
    )
