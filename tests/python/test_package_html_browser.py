"""The HTML report as a real browser shows it (headless Chromium, offline)."""

import shutil
import subprocess

import numpy as np
import pyarrow as pa
import pytest
from PIL import Image

import quarn
from quarn.html_report import (
    DISTINCT_COLOUR,
    MISSING_COLOUR,
    NEGATIVE_COLOUR,
    POSITIVE_COLOUR,
    TRACK_COLOUR,
)
from quarn.missing_pattern_chart import PATTERN_BAR_COLOUR

WIDTH, HEIGHT = 1280, 4000
LONG_NAME = "Cost Repairs In Thousands Of Dollars Adjusted For Inflation"

# Appended to a copy of the report (the report itself holds no script): lists
# every element that cuts its content (overflow hidden or clipped, content
# wider than the box) and whether the page as a whole is wider than the
# window, into an element that --dump-dom shows.
CUT_CHECK = """
<script>
const cut = [];
for (const el of document.querySelectorAll("body *")) {
  const style = getComputedStyle(el);
  const clips = ["hidden", "clip"].includes(style.overflowX) || style.textOverflow === "ellipsis";
  if (clips && el.scrollWidth > el.clientWidth + 1) {
    cut.push(el.tagName + ":" + el.textContent.slice(0, 40));
  }
}
if (document.documentElement.scrollWidth > window.innerWidth + 1) {
  cut.push("page wider than window");
}
const out = document.createElement("pre");
out.id = "cut-check";
out.textContent = "CUT[" + cut.join("|") + "]";
document.body.appendChild(out);
</script>
"""


def chromium(*args, profile_dir, width=WIDTH, height=HEIGHT):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    assert browser, "chromium is not installed (scripts/setup.sh installs it)"
    command = [
        browser,
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--hide-scrollbars",
        "--force-device-scale-factor=1",
        f"--user-data-dir={profile_dir}",
        # Every host name fails to resolve: the page must need no network.
        "--host-resolver-rules=MAP * ~NOTFOUND",
        f"--window-size={width},{height}",
        *args,
    ]
    return subprocess.run(command, capture_output=True, text=True, timeout=60, check=True)


def cut_elements(page_text, folder, width):
    """What the browser cuts when it lays `page_text` out `width` pixels wide."""
    checked = folder / f"cut-check-{width}.html"
    checked.write_text(page_text.replace("</body>", CUT_CHECK + "</body>"), encoding="utf-8")
    dom = chromium(
        "--dump-dom", checked.as_uri(), profile_dir=folder / f"chromium-{width}", width=width
    ).stdout
    start = dom.index('<pre id="cut-check">CUT[') + len('<pre id="cut-check">CUT[')
    return dom[start : dom.index("]</pre>", start)]


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    folder = tmp_path_factory.mktemp("browser")
    n = 200
    table = pa.table(
        {
            "half_missing": [None if i % 2 else float(i) for i in range(n)],
            "rising": [float(i) for i in range(n)],
            "also_rising": [2.0 * i + (i % 3) for i in range(n)],
            "falling": [-3.0 * i for i in range(n)],
            "label": [f"item {i % 7}" for i in range(n)],
            LONG_NAME: [1_404_322.0 + i for i in range(n)],
            "remark": [
                "an unusually long remark without much to say " * 4 + str(i) for i in range(n)
            ],
        }
    )
    profile = quarn.profile(table, name="browser check")
    page = folder / "report.html"
    profile.to_html(page)
    screenshot = folder / "report.png"
    chromium(f"--screenshot={screenshot}", page.as_uri(), profile_dir=folder / "chromium-shot")
    dom = chromium("--dump-dom", page.as_uri(), profile_dir=folder / "chromium-dom").stdout
    return profile, Image.open(screenshot).convert("RGB"), dom, folder


def _rgb(hex_colour):
    return tuple(int(hex_colour[i : i + 2], 16) for i in (1, 3, 5))


def _longest_run(image, colour):
    """The longest horizontal run of exactly `colour`, in pixels."""
    width, height = image.size
    pixels = image.load()
    best = 0
    for y in range(height):
        run = 0
        for x in range(width):
            run = run + 1 if pixels[x, y] == colour else 0
            best = max(best, run)
    return best


def test_the_page_renders_every_section(report):
    profile, _, dom, _ = report
    assert "<h1>quarn profile: browser check</h1>" in dom
    headings = ["Alerts (", "Missing values", "Columns", "Correlations (", "Sample rows"]
    positions = [
        dom.index(f"<h2{' id="alerts"' if h.startswith('Alerts') else ''}>{h}") for h in headings
    ]
    assert positions == sorted(positions)  # overview, alerts, columns, ..., samples
    assert dom.count('<article class="card"') == len(profile.columns) == 7
    for column in profile.columns:
        assert f'title="{column.name}">{column.name}</h3>' in dom  # whole, with its tooltip
    # Exact counts with separators; the scan time sits in the footer only.
    assert "1,404,322" in dom and "1.4M" not in dom and "e+06" not in dom
    assert "scan time" not in dom and "Generated by quarn" in dom.split("<footer>")[1]
    for alert in profile.alerts:
        assert alert["message"] in dom
    assert "item 3" in dom.split("Sample rows")[1]
    assert dom.count('class="cell"') == 5 * 5  # the heatmap of the numeric columns


def test_nothing_is_cut_on_a_wide_or_a_narrow_screen(report):
    profile, _, _, folder = report
    page = profile.to_html()
    for width in (1280, 400):
        assert cut_elements(page, folder, width) == "", width


def test_the_screenshot_shows_the_charts_to_scale(report):
    _, image, _, _ = report
    colours = image.getcolors(maxcolors=image.size[0] * image.size[1])
    counts = {colour: count for count, colour in colours}
    background = max(counts, key=counts.get)
    assert background == (255, 255, 255)
    assert sum(counts.values()) - counts[background] > 50_000  # far from blank
    for colour in (MISSING_COLOUR, DISTINCT_COLOUR, POSITIVE_COLOUR, NEGATIVE_COLOUR):
        assert counts.get(_rgb(colour), 0) > 500, colour
    # half_missing is 50% missing: its bar spans half of the full track.
    track = _longest_run(image, _rgb(TRACK_COLOUR))
    assert track > 100
    assert _longest_run(image, _rgb(MISSING_COLOUR)) == pytest.approx(track / 2, abs=2)


def test_a_wide_profile_report_stays_small_and_uncut(tmp_path):
    # The report grows with the columns, not the rows: 50 columns of every
    # kind from 20,000 rows give the report a 1M-row table would.
    rng = np.random.default_rng(5)
    rows = 20_000
    columns = {}
    for i in range(50):
        kind = i % 5
        if kind == 0:
            values = rng.lognormal(10, 2, rows)
        elif kind == 1:
            values = rng.integers(0, 1_000_000, rows)
        elif kind == 2:
            values = np.array([f"category {v}" for v in rng.integers(0, 40, rows)])
        elif kind == 3:
            values = np.array([f"free text {v} " * 5 for v in rng.integers(0, 10**9, rows)])
        else:
            values = np.datetime64("2001-01-01") + rng.integers(0, 8000, rows).astype(
                "timedelta64[D]"
            )
        columns[f"column number {i} with a long descriptive name"] = values
    profile = quarn.profile(pa.table(columns), name="wide")
    page = profile.to_html()
    assert len(page.encode("utf-8")) < 1_000_000
    assert cut_elements(page, tmp_path, 400) == ""


def _runs(image, colour):
    """Per pixel row, the longest run of exactly `colour` (rows without one left out)."""
    width, height = image.size
    pixels = image.load()
    found = {}
    for y in range(height):
        run = best = 0
        for x in range(width):
            run = run + 1 if pixels[x, y] == colour else 0
            best = max(best, run)
        if best:
            found[y] = best
    return found


def test_the_missing_pattern_chart_draws_each_pattern_to_scale(tmp_path):
    # Patterns of 40, 40, 40 and 20 rows: income alone, employer alone,
    # both together, the long-named column alone.
    n = 200
    table = pa.table(
        {
            "id": list(range(n)),
            "income": [None if i % 10 < 4 else float(i) for i in range(n)],
            "employer": [None if i % 10 in (0, 1, 4, 5) else "e" for i in range(n)],
            "a rather long name for the column of phone numbers": [
                None if i % 10 == 6 else "p" for i in range(n)
            ],
        }
    )
    profile = quarn.profile(table, name="patterns")
    assert [p["count"] for p in profile.missing_patterns] == [40, 40, 40, 20]
    page = tmp_path / "patterns.html"
    profile.to_html(page)
    html = page.read_text()
    assert html.count('<svg class="patterns-chart"') == 1
    for width in (1280, 400):
        assert cut_elements(html, tmp_path, width) == "", width
        shot = tmp_path / f"patterns-{width}.png"
        chromium(
            f"--screenshot={shot}",
            page.as_uri(),
            profile_dir=tmp_path / f"chromium-shot-{width}",
            width=width,
            height=2600,
        )
        image = Image.open(shot).convert("RGB")
        # One bar per pattern, the four equal but the last, half as long.
        bars = _runs(image, _rgb(PATTERN_BAR_COLOUR))
        lengths = sorted({length for length in bars.values() if length > 3}, reverse=True)
        longest, shortest = lengths[0], lengths[-1]
        assert shortest == pytest.approx(longest / 2, abs=2), (width, lengths)
        assert longest >= (100 if width == 1280 else 40)
        # Beside each bar, its pattern's filled cells: one column, or two
        # for income and employer together.
        pixels = image.load()
        filled = {
            sum(pixels[x, y] == _rgb(MISSING_COLOUR) for x in range(image.size[0]))
            for y in bars
            if bars[y] > 3
        }
        one, two = min(filled), max(filled)
        assert one > 5 and two == pytest.approx(2 * one, abs=3), (width, filled)
