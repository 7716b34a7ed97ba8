"""The HTML report as a real browser shows it (headless Chromium, offline)."""

import shutil
import subprocess

import pyarrow as pa
import pytest
from PIL import Image

import quarn
from quarn.html_report import DISTINCT_COLOUR, MISSING_COLOUR, NEGATIVE_COLOUR, POSITIVE_COLOUR

WIDTH, HEIGHT = 1200, 2000
BAR_WIDTH = 460  # the charts' full-scale bar, in CSS pixels at scale 1


def chromium(*args, profile_dir):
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
        f"--window-size={WIDTH},{HEIGHT}",
        *args,
    ]
    return subprocess.run(command, capture_output=True, text=True, timeout=60, check=True)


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
        }
    )
    profile = quarn.profile(table, name="browser check")
    page = folder / "report.html"
    profile.to_html(page)
    screenshot = folder / "report.png"
    chromium(f"--screenshot={screenshot}", page.as_uri(), profile_dir=folder / "chromium-shot")
    dom = chromium("--dump-dom", page.as_uri(), profile_dir=folder / "chromium-dom").stdout
    return profile, Image.open(screenshot).convert("RGB"), dom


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
    profile, _, dom = report
    assert "<h1>quarn profile: browser check</h1>" in dom
    for heading in ("Missing values", "Distinct values (approximate)", "Columns"):
        assert f"<h2>{heading}</h2>" in dom
    assert "Correlations (|r| ≥ 0.7)" in dom
    assert dom.count('<article class="card">') == len(profile.columns) == 5
    for column in profile.columns:
        assert f">{column.name}</h3>" in dom
    assert "r = +1.000" in dom and "r = -1.000" in dom


def test_the_screenshot_shows_the_charts_to_scale(report):
    _, image, _ = report
    colours = image.getcolors(maxcolors=WIDTH * HEIGHT)
    counts = {colour: count for count, colour in colours}
    background = max(counts, key=counts.get)
    assert background == (255, 255, 255)
    assert sum(counts.values()) - counts[background] > 50_000  # far from blank
    for colour in (MISSING_COLOUR, DISTINCT_COLOUR, POSITIVE_COLOUR, NEGATIVE_COLOUR):
        assert counts.get(_rgb(colour), 0) > 500, colour
    # half_missing is 50% missing: its bar spans half the scale.
    assert _longest_run(image, _rgb(MISSING_COLOUR)) == pytest.approx(BAR_WIDTH / 2, abs=2)
    # r = -1 and r = +1 fill the half-scale on either side of the centre line.
    assert _longest_run(image, _rgb(NEGATIVE_COLOUR)) == pytest.approx(BAR_WIDTH / 2, abs=2)
