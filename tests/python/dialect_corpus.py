"""The dialect corpus: real data sets written in many dialects, and how well the sniffer reads them.

The excerpts in data/dialect_corpus (scripts/make_dialect_corpus.py, origins
and licences in docs/dialect-corpus.md) are each written in a fixed,
seeded choice of dialects: delimiter, quoting, line end, header or not,
decimal comma (for files whose delimiter is not ',' and that hold fractional
numbers), encoding. quarn profiles every file with nothing stated, and its
`Profile.dialect` is compared with how the file was written.

    python tests/python/dialect_corpus.py     # prints the table of docs/dialect-corpus.md
    python tests/python/dialect_corpus.py --write DIR   # the UTF-8 forms, for the sniff benchmark
"""

import os
import random
import re
import tempfile
from dataclasses import dataclass
from typing import Any

SOURCES = os.path.join(os.path.dirname(__file__), "data", "dialect_corpus")
VARIANTS_PER_SOURCE = 24
FIELDS = ("delimiter", "quote", "header", "decimal", "encoding")
# A number as the excerpts write it: the decimal comma form swaps its point.
_NUMBER = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")


@dataclass(frozen=True)
class Variant:
    source: str
    delimiter: str
    quote: str
    quoting: str  # "minimal", "all" or "nonnumeric"
    line_end: str
    header: bool
    decimal: str
    encoding: str  # a Python codec: utf-8, utf-8-sig, utf-16, cp1252

    @property
    def name(self) -> str:
        delimiter = {",": "comma", ";": "semicolon", "\t": "tab", "|": "pipe"}[self.delimiter]
        return "-".join(
            [
                self.source,
                delimiter,
                self.quoting + ("'" if self.quote == "'" else ""),
                "crlf" if self.line_end == "\r\n" else "lf",
                "header" if self.header else "noheader",
                "dcomma" if self.decimal == "," else "dpoint",
                self.encoding,
            ]
        )


def source_rows(source: str) -> list[list[str]]:
    import csv

    with open(os.path.join(SOURCES, f"{source}.csv"), newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def source_names() -> list[str]:
    return sorted(name[:-4] for name in os.listdir(SOURCES) if name.endswith(".csv"))


def _has_fractions(rows: list[list[str]]) -> bool:
    return any("." in cell and _NUMBER.fullmatch(cell) for row in rows[1:] for cell in row)


def _encodes(rows: list[list[str]], encoding: str) -> bool:
    try:
        "".join(cell for row in rows for cell in row).encode(encoding)
    except UnicodeEncodeError:
        return False
    return True


def variants() -> list[Variant]:
    """Every source's dialects, the same on every run (seeded by the source's name)."""
    out = []
    for source in source_names():
        rows = source_rows(source)
        rng = random.Random(source)
        fractions = _has_fractions(rows)
        for _ in range(VARIANTS_PER_SOURCE):
            delimiter = rng.choice([",", ";", "\t", "|"])
            quoting = rng.choice(["minimal", "all", "nonnumeric"])
            # Single quotes are rare in real files: only where every field is quoted.
            quote = "'" if quoting != "minimal" and rng.random() < 0.15 else '"'
            decimal = "," if delimiter != "," and fractions and rng.random() < 0.5 else "."
            encoding = rng.choice(["utf-8", "utf-8", "utf-8-sig", "utf-16", "cp1252"])
            if not _encodes(rows, encoding):
                encoding = "utf-8"
            out.append(
                Variant(
                    source,
                    delimiter,
                    quote,
                    quoting,
                    rng.choice(["\n", "\r\n"]),
                    rng.random() < 0.7,
                    decimal,
                    encoding,
                )
            )
    return out


def _field(cell: str, v: Variant, is_number: bool) -> str:
    needs_quotes = (
        v.quoting == "all"
        or (v.quoting == "nonnumeric" and not is_number)
        or any(c in cell for c in (v.delimiter, v.quote, "\n", "\r"))
    )
    return v.quote + cell.replace(v.quote, v.quote * 2) + v.quote if needs_quotes else cell


def variant_bytes(v: Variant) -> bytes:
    rows = source_rows(v.source)
    lines = []
    for r, row in enumerate(rows if v.header else rows[1:]):
        is_header = v.header and r == 0
        cells = []
        for cell in row:
            is_number = not is_header and _NUMBER.fullmatch(cell) is not None
            if is_number and v.decimal == ",":
                cell = cell.replace(".", ",")
            cells.append(_field(cell, v, is_number))
        lines.append(v.delimiter.join(cells))
    return (v.line_end.join(lines) + v.line_end).encode(v.encoding)


def _text(data: bytes, codec: str) -> str:
    return data.decode(codec).lstrip("\ufeff")


@dataclass(frozen=True)
class Outcome:
    variant: Variant
    wrong: dict[str, tuple[Any, Any]]  # field: (written, read)


def judge(v: Variant, data: bytes, dialect: dict[str, Any]) -> Outcome:
    """What the sniffer got wrong. An encoding is right when it reads the same text."""
    import codecs

    written = {
        "delimiter": v.delimiter,
        "quote": v.quote,
        "header": v.header,
        "decimal": v.decimal,
    }
    # A file that holds no quote byte reads the same with any quote: its
    # quote cannot be told, and no answer is wrong.
    if v.quote not in _text(data, v.encoding):
        written["quote"] = dialect["quote"]
    wrong = {k: (want, dialect[k]) for k, want in written.items() if dialect[k] != want}
    read_codec = "cp1252" if dialect["encoding"] == "windows-1252" else dialect["encoding"]
    try:
        same_text = _text(data, codecs.lookup(read_codec).name) == _text(data, v.encoding)
    except UnicodeDecodeError:
        same_text = False
    if not same_text:
        wrong["encoding"] = (v.encoding, dialect["encoding"])
    return Outcome(v, wrong)


def run_corpus(folder: str) -> list[Outcome]:
    import quarn

    outcomes = []
    for v in variants():
        data = variant_bytes(v)
        path = os.path.join(folder, f"{v.name}.csv")
        with open(path, "wb") as f:
            f.write(data)
        p = quarn.profile(path, quote=None, sample_rows=0, minimal=True)
        outcomes.append(judge(v, data, p.dialect))
    return outcomes


def accuracy(outcomes: list[Outcome]) -> dict[str, float]:
    """The share right per field, of every field, and of whole files."""
    n = len(outcomes)
    shares = {f: sum(f not in o.wrong for o in outcomes) / n for f in FIELDS}
    shares["all fields"] = sum(shares[f] for f in FIELDS) / len(FIELDS)
    shares["whole files"] = sum(not o.wrong for o in outcomes) / n
    return shares


def failures(outcomes: list[Outcome]) -> list[str]:
    return [
        f"{o.variant.name}: "
        + ", ".join(f"{k} written {w!r} read {r!r}" for k, (w, r) in o.wrong.items())
        for o in outcomes
        if o.wrong
    ]


def write_utf8_forms(folder: str) -> None:
    """Every variant as the engine reads it (its text in UTF-8, byte-order mark dropped),
    its records repeated past 64 KiB so that the sniffer gets a whole sample."""
    os.makedirs(folder, exist_ok=True)
    for v in variants():
        text = _text(variant_bytes(v), v.encoding).encode("utf-8")
        with open(os.path.join(folder, f"{v.name}.csv"), "wb") as f:
            f.write(text * (65536 // len(text) + 1))


if __name__ == "__main__":
    import sys

    if sys.argv[1:2] == ["--write"]:
        write_utf8_forms(sys.argv[2])
        sys.exit(0)
    with tempfile.TemporaryDirectory() as folder:
        results = run_corpus(folder)
    print(f"{len(results)} files from {len(source_names())} sources")
    print("| field | right |\n| --- | --- |")
    for field, share in accuracy(results).items():
        print(f"| {field} | {share:.1%} |")
    print("\n".join(failures(results)))
