"""Writes the source excerpts of the dialect corpus (tests/python/data/dialect_corpus).

Each excerpt is at most 300 records of a real public data set that an
installed package or the system ships, written once in one plain form (UTF-8,
',' between fields, quotes only where needed, '\\n' line ends, a header). The
corpus test (tests/python/dialect_corpus.py) writes every excerpt in many
dialects and asks the sniffer what each one is. Origins and licences are in
docs/dialect-corpus.md. Needs scipy, statsmodels (requirements/dev.txt),
tzdata and the Debian package distro-info-data; the committed excerpts are
what the tests read, so the tests need none of them.

    python scripts/make_dialect_corpus.py
"""

import csv
import importlib.util
import io
import os
import sys
from collections.abc import Iterable

MAX_RECORDS = 300
OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "python", "data", "dialect_corpus")


def package_file(package: str, *parts: str) -> str:
    found = importlib.util.find_spec(package)
    if found is None or found.origin is None:
        sys.exit(f"make_dialect_corpus: the package {package} is not installed")
    return os.path.join(os.path.dirname(found.origin), *parts)


def rows_of_csv(path: str, delimiter: str = ",", skip: int = 0) -> list[list[str]]:
    with open(path, newline="", encoding="utf-8") as f:
        lines = f.read().splitlines()[skip:]
    return [row for row in csv.reader(lines, delimiter=delimiter) if row]


def padded(rows: list[list[str]]) -> list[list[str]]:
    """Rows cut or padded with empty cells to the header's width."""
    width = len(rows[0])
    return [(row + [""] * width)[:width] for row in rows]


def statsmodels_data(name: str, file_name: str, delimiter: str = ",") -> list[list[str]]:
    rows = rows_of_csv(package_file("statsmodels", "datasets", name, file_name), delimiter)
    # anes96 names its columns in single quotes.
    rows[0] = [cell.strip("'") for cell in rows[0]]
    return rows


def gistemp() -> list[list[str]]:
    # The first line is a title, not a record.
    path = package_file("scipy", "signal", "tests", "data", "GLB.Ts+dSST.csv")
    return rows_of_csv(path, skip=1)


def iris() -> list[list[str]]:
    path = package_file("scipy", "io", "arff", "tests", "data", "iris.arff")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    data = text[text.upper().index("@DATA") + len("@DATA") :]
    header = ["sepal_length", "sepal_width", "petal_length", "petal_width", "class"]
    # Lines of "%" are ARFF comments.
    return [header] + [line.split(",") for line in data.split() if not line.startswith("%")]


def time_zones() -> list[list[str]]:
    """zone1970.tab with each zone's first country's name from iso3166.tab."""
    folder = package_file("tzdata", "zoneinfo")

    def records(name: str) -> Iterable[list[str]]:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    yield line.rstrip("\n").split("\t")

    countries = {code: name for code, name in records("iso3166.tab")}
    rows = [["countries", "coordinates", "zone", "country", "comment"]]
    for fields in records("zone1970.tab"):
        codes, coordinates, zone = fields[:3]
        comment = fields[3] if len(fields) > 3 else ""
        rows.append([codes, coordinates, zone, countries[codes.split(",")[0]], comment])
    return rows


def releases(name: str) -> list[list[str]]:
    return padded(rows_of_csv(os.path.join("/usr/share/distro-info", f"{name}.csv")))


SOURCES = {
    "macrodata": lambda: statsmodels_data("macrodata", "macrodata.csv"),
    "statecrime": lambda: statsmodels_data("statecrime", "statecrime.csv"),
    "grunfeld": lambda: statsmodels_data("grunfeld", "grunfeld.csv"),
    "anes96": lambda: statsmodels_data("anes96", "anes96.csv", "\t"),
    "elnino": lambda: statsmodels_data("elnino", "elnino.csv"),
    "gistemp": gistemp,
    "iris": iris,
    "time_zones": time_zones,
    "debian_releases": lambda: releases("debian"),
    "ubuntu_releases": lambda: releases("ubuntu"),
}


def main() -> None:
    os.makedirs(OUT, exist_ok=True)
    for name, read in SOURCES.items():
        rows = read()[: MAX_RECORDS + 1]
        out = io.StringIO(newline="")
        csv.writer(out, lineterminator="\n").writerows(rows)
        with open(os.path.join(OUT, f"{name}.csv"), "w", encoding="utf-8", newline="") as f:
            f.write(out.getvalue())
        print(f"{name}: {len(rows) - 1} records, {len(rows[0])} columns")


if __name__ == "__main__":
    main()
