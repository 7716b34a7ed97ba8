"""Names from the data cannot act on the terminal: not as markup, not as escapes."""

import io
import json
import random
import re
import unicodedata

import pyarrow as pa
import pytest

import quarn
from quarn.terminal_text import fit_visible, visible

HOSTILE_NAMES = [
    "[/]",
    "[link=https://example.invalid]click[/link]",
    "a\x1b]8;;https://example.invalid\x07b",  # OSC 8 hyperlink
    "x\x1b[31mred\x1b[0m",
    "report\u202etxt.exe",  # right-to-left override
    "two\nlines\r",
    "nbsp\u00a0and\u200bzero-width",
    "\x9b2J",  # the one-byte C1 control sequence introducer
    "tag\U000e0041",  # an invisible tag character, beyond 16 bits
]


@pytest.fixture(scope="module")
def hostile_profile():
    table = pa.table({name: [1.0, 2.0, 4.0 + i] for i, name in enumerate(HOSTILE_NAMES)})
    return quarn.profile(table, name="file\x1b[2J\u2066.csv")


def _acts_on_terminal(text):
    return [
        char
        for char in text
        if unicodedata.category(char) in ("Cc", "Cf", "Zl", "Zp") and char != "\n"
    ]


@pytest.mark.parametrize(
    ("text", "shown"),
    [
        ("plain name", "plain name"),
        ("caf\u00e9 \u4e2d\u6587", "caf\u00e9 \u4e2d\u6587"),
        ("a\x1b[31mb", "a\\x1b[31mb"),
        ("\x07\x7f\x9b", "\\x07\\x7f\\x9b"),
        ("tab\there\n", "tab\\there\\n"),
        ("rtl\u202eexe", "rtl\\u202eexe"),
        ("iso\u2066late\u2069", "iso\\u2066late\\u2069"),
        ("nb\u00a0sp", "nb\u00a0sp"),
        ("line\u2028sep", "line\\u2028sep"),
        ("tag\U000e0041", "tag\\U000e0041"),
        ("\udcff", "\\udcff"),  # a surrogate escape from a file name
    ],
)
def test_control_and_format_characters_become_visible_escapes(text, shown):
    assert visible(text) == shown


def test_shortening_never_cuts_an_escape_in_half():
    # Every cut of random mixes of plain letters and controls: the result is a
    # prefix of the escaped text ending at an escape boundary, plus "...".
    rng = random.Random(5)
    alphabet = ["a", "b", "\x1b", "\x07", "\u202e", "\U000e0001", "\u00e9"]
    for _ in range(500):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30)))
        width = rng.randint(4, 20)
        shown = fit_visible(text, width)
        assert len(shown) <= width
        assert not _acts_on_terminal(shown)
        if shown == visible(text):
            continue
        kept = shown.removesuffix("...")
        assert shown.endswith("...") and visible(text).startswith(kept)
        boundaries = {0}
        for char in text:
            boundaries.add(max(boundaries) + len(visible(char)))
        assert len(kept) in boundaries


def test_plain_report_shows_no_control_characters(hostile_profile):
    text = str(hostile_profile)
    assert not _acts_on_terminal(text)
    assert all(len(line) <= 80 for line in text.splitlines())
    assert text.splitlines()[0] == "quarn profile: file\\x1b[2J\\u2066.csv"
    lines = text.splitlines()
    # The table ends where the ranges section (or, without one, the
    # correlations) begins; both sections name every column again.
    table = lines[5 : lines.index("ranges and quartiles") - 1]
    assert sum(line.startswith("  [/] (") for line in lines) == 1
    assert len(table) == len(HOSTILE_NAMES)  # no name broke its line
    names = [line.split(" ")[0] for line in table]
    assert names[0] == "[/]" and names[4] == "report\\u202et..."


def test_json_keeps_terminal_controls_escaped(hostile_profile):
    text = hostile_profile.to_json()
    assert json.loads(text) == hostile_profile.to_dict()
    assert not [char for char in _acts_on_terminal(text) if char not in "\n"]
    for escape in ("\\u202e", "\\u009b", "\\u001b", "\\udb40\\udc41"):
        assert escape in text


def test_rich_report_takes_names_as_text_not_markup(hostile_profile):
    from rich.console import Console

    console = Console(file=io.StringIO(), width=80, force_terminal=True)
    hostile_profile.print_report(console)  # "[/]" as markup would raise MarkupError
    out = console.file.getvalue()
    without_styles = re.sub(r"\x1b\[[0-9;]*m", "", out)  # rich's own colours
    assert not _acts_on_terminal(without_styles)
    assert "\x1b]8;" not in out  # no hyperlink was made
    for shown in ("[/]", "[link=https:/", "a\\x1b]8;;http", "x\\x1b[31mred", "report\\u202etxt"):
        assert shown in without_styles


def test_progress_label_is_shown_as_text():
    from rich.console import Console

    from quarn.progress import batch_progress

    console = Console(file=io.StringIO(), force_terminal=True, width=80)
    with batch_progress("Profiling [/]\x1b]0;title\x07.parquet", 10, True, console) as advance:
        advance(10)
    shown = console.file.getvalue()
    assert "Profiling [/]\\x1b]0;title\\x07.parquet" in shown
    assert "\x1b]0;" not in shown
