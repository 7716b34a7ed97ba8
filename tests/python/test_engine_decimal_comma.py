"""Numbers written with a decimal comma read as the same numbers written with a point."""

import csv
import io
import math
import random
import subprocess
import sys

import pytest

import quarn
from quarn._engine import CsvRun

NAMES = ["id", "price", "tiny", "sparse", "note"]
NOTES = ["plain", "a, b", "x;y", 'say "hi"', "", "3,4", "NA"]


def _rows():
    rng = random.Random(5)
    rows = []
    for i in range(400):
        price = f"{rng.uniform(-500, 500):.2f}"
        tiny = f"{rng.uniform(0.1, 9.9):.3f}e-{rng.randint(1, 12)}"
        sparse = "" if i % 5 == 0 else ("NA" if i % 7 == 0 else f"{rng.gauss(0, 1):.6f}")
        rows.append([str(i), price, tiny, sparse, NOTES[i % len(NOTES)]])
    return rows


ROWS = _rows()


def write(path, delimiter, decimal):
    out = io.StringIO(newline="")
    writer = csv.writer(out, delimiter=delimiter, lineterminator="\n")
    writer.writerow(NAMES)
    for row in ROWS:
        numbers = [cell.replace(".", decimal) for cell in row[1:4]]
        writer.writerow([row[0], *numbers, row[4]])
    path.write_text(out.getvalue(), encoding="utf-8")
    return path


def column_stats(profile):
    """Every column statistic; floats to 12 significant digits (chunks merge in other places)."""
    return [
        {k: float(f"{v:.12g}") if isinstance(v, float) else v for k, v in c.items()}
        for c in profile.to_dict()["columns"]
    ]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("decimal")
    return write(folder / "point.csv", ",", "."), write(folder / "comma.csv", ";", ",")


@pytest.mark.parametrize("threads", [1, 3])
def test_decimal_comma_file_profiles_as_its_point_twin(files, threads):
    point, comma = files
    want = quarn.Profile(CsvRun(str(point), threads=threads).run())
    for decimal in (None, ","):  # sniffed, then stated
        state = CsvRun(str(comma), threads=threads, decimal=decimal).run()
        assert state.report["chunks"] == threads
        got = quarn.Profile(state)
        assert got.dialect == {
            "delimiter": ";",
            "quote": '"',
            "encoding": "utf-8",
            "header": True,
            "decimal": ",",
        }
        assert column_stats(got) == column_stats(want)
    # And both are the numbers written, by an exact sum.
    prices = [float(row[1]) for row in ROWS]
    price = want.columns[1]
    assert (price.type_str, price.null_count) == ("float", 0)
    assert price.mean == pytest.approx(math.fsum(prices) / len(prices), rel=1e-14)
    assert want.columns[3].null_count == sum(row[3] in ("", "NA") for row in ROWS)


def test_stated_point_reads_decimal_commas_as_unreadable(files):
    _, comma = files
    p = quarn.profile(comma, decimal=".")
    assert p.dialect["decimal"] == "."
    # The first price is not a number with a point: the column is text.
    assert p.columns[1].type_str == "str"


def test_sniffer_keeps_the_point_when_any_number_has_one(tmp_path):
    path = tmp_path / "mixed.csv"
    path.write_text("a;b\n1,5;2.5\n3,5;4.5\n")
    p = quarn.profile(path)
    assert (p.dialect["delimiter"], p.dialect["decimal"]) == (";", ".")
    assert [c.type_str for c in p.columns] == ["str", "float"]


@pytest.mark.parametrize(
    ("options", "error", "message"),
    [
        ({"decimal": ",", "delimiter": ","}, ValueError, "decimal ',' needs a delimiter other"),
        ({"decimal": ";"}, ValueError, "decimal must be"),
        ({"decimal": 44}, TypeError, "decimal must be"),
    ],
)
def test_bad_decimal_options(tmp_path, options, error, message):
    path = tmp_path / "data.csv"
    path.write_text("a;b\n1;2\n")
    with pytest.raises(error, match=message) as raised:
        quarn.profile(path, **options)
    if error is ValueError and "delimiter" in options:
        assert str(path) in str(raised.value)


def test_engine_refuses_a_comma_for_both_roles(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("a;b\n1;2\n")
    with pytest.raises(ValueError, match=f"decimal ',' needs a delimiter other than ',': {path}"):
        CsvRun(str(path), delimiter=",", decimal=",")
    with pytest.raises(ValueError, match=r"decimal must be '\.' or ','"):
        CsvRun(str(path), decimal="x")


def test_cli_decimal_flag(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("a;b\n1;2,5\n2;3,5\n")
    cli = [sys.executable, "-m", "quarn"]
    ok = subprocess.run(
        [*cli, str(path), "--json", "--decimal", ","], capture_output=True, text=True, timeout=60
    )
    assert ok.returncode == 0, ok.stderr
    assert '"decimal": ","' in ok.stdout and '"mean": 3.0' in ok.stdout
    bad = subprocess.run(
        [*cli, str(path), "--decimal", ",", "--delimiter", ","],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert bad.returncode == 2
    assert "decimal ',' needs a delimiter other than ','" in bad.stderr and str(path) in bad.stderr
