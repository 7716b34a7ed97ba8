"""CSV files as their users wrote them: every dialect of one data set profiles alike."""

import csv
import io
import subprocess
import sys

import pytest

import quarn
from quarn._engine import CsvRun

# Texts with delimiters, doubled quotes and line breaks inside quoted fields.
TEXTS = ["plain", "a, b; c | d", 'say "hi"', "two\nlines", "", "x\r\ny", "NA", "last"]
ROWS = [
    [i, f"{i * 0.75 - 3:.2f}", TEXTS[i % len(TEXTS)], "true" if i % 3 else "false"]
    for i in range(60)
]
NAMES = ["id", "price", "note", "flag"]


def write_dialect(path, delimiter, quoting, line_end, header, bom):
    out = io.StringIO(newline="")
    writer = csv.writer(out, delimiter=delimiter, quoting=quoting, lineterminator=line_end)
    if header:
        writer.writerow(NAMES)
    writer.writerows(ROWS)
    path.write_bytes((b"\xef\xbb\xbf" if bom else b"") + out.getvalue().encode())
    return path


def column_stats(profile, with_names):
    """Every column statistic; floats rounded to 12 significant digits, since
    merging chunks may change the last bits of a mean."""
    drop = () if with_names else ("name",)
    return [
        {
            k: float(f"{v:.12g}") if isinstance(v, float) else v
            for k, v in c.items()
            if k not in drop
        }
        for c in profile.to_dict()["columns"]
    ]


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    path = write_dialect(
        tmp_path_factory.mktemp("ref") / "plain.csv", ",", csv.QUOTE_MINIMAL, "\n", True, False
    )
    return quarn.profile(path)


def test_doubled_quotes_read_as_one_in_names_and_values(tmp_path):
    # As Python's csv module reads them; kevrola_core keeps both bytes.
    path = tmp_path / "quotes.csv"
    path.write_text('id,"say ""hi"""\n1,"a ""b"" c"\n2,"""x"""\n')
    profile = quarn.profile(path).to_dict()
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert [c["name"] for c in profile["columns"]] == rows[0]
    texts = [row[1] for row in rows[1:]]
    note = profile["columns"][1]
    assert sorted(v["value"] for v in note["top_values"]) == sorted(texts)
    assert note["max_str_len"] == max(len(t) for t in texts)


DIALECTS = [
    (delimiter, quoting, line_end, header, bom)
    for delimiter in [",", ";", "\t", "|"]
    for quoting in [csv.QUOTE_MINIMAL, csv.QUOTE_ALL]
    for line_end in ["\n", "\r\n"]
    for header in [True, False]
    for bom in [False, True]
]


@pytest.mark.parametrize(("delimiter", "quoting", "line_end", "header", "bom"), DIALECTS)
def test_every_dialect_gives_the_plain_files_statistics(
    tmp_path, reference, delimiter, quoting, line_end, header, bom
):
    path = write_dialect(tmp_path / "d.csv", delimiter, quoting, line_end, header, bom)
    want = column_stats(reference, header)
    for threads in (1, 2, 3):
        state = CsvRun(str(path), threads=threads).run()
        got = quarn.Profile(state)
        assert got.num_rows == len(ROWS), threads
        assert got.dialect == {
            "delimiter": delimiter,
            "quote": '"',
            "encoding": "utf-8",
            "header": header,
            "decimal": ".",
        }
        assert got.ragged_rows == {"too_few": 0, "too_many": 0, "first_lines": []}
        assert column_stats(got, header) == want, threads
        if not header:
            assert [c.name for c in got.columns] == ["column_1", "column_2", "column_3", "column_4"]


def test_quoted_line_break_and_bom_as_a_new_user_meets_them(tmp_path):
    path = tmp_path / "notes.csv"
    path.write_bytes(b'\xef\xbb\xbfid,note,n\n1,"first\nsecond",2\n2,plain,3\n3,"x",4\n')
    p = quarn.profile(path)
    assert p.num_rows == 3
    assert [c.name for c in p.columns] == ["id", "note", "n"]
    assert [c.type_str for c in p.columns][2] == "int"


@pytest.mark.parametrize("ending", [".tsv", ".tab", ".psv", ".txt"])
def test_delimited_text_endings_are_read_and_sniffed(tmp_path, ending):
    delimiter = {".tsv": "\t", ".tab": "\t", ".psv": "|", ".txt": ";"}[ending]
    path = tmp_path / f"data{ending}"
    path.write_text(f"a{delimiter}b\n1{delimiter}x\n2{delimiter}y\n")
    p = quarn.profile(path)
    assert (p.num_cols, p.num_rows, p.dialect["delimiter"]) == (2, 2, delimiter)


def test_stated_options_override_the_sniffer(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("1;2\n3;4\n")
    p = quarn.profile(path, delimiter=",", header=True)
    assert [c.name for c in p.columns] == ["1;2"]
    assert p.dialect["delimiter"] == "," and p.dialect["header"] is True
    sniffed = quarn.profile(path)
    assert (sniffed.num_rows, sniffed.num_cols, sniffed.dialect["header"]) == (2, 2, False)
    single = tmp_path / "single.csv"
    single.write_text("id,name\n1,'a,b'\n2,'c'\n")
    assert quarn.profile(single, quote=None).dialect["quote"] == "'"


def test_ragged_rows_are_counted_kept_and_reported(tmp_path):
    path = tmp_path / "ragged.csv"
    path.write_text('a,b,c\n1,2,3\n4,5\n"x\ny",7,8,9\n10,11,12\n13\n')
    p = quarn.profile(path)
    assert p.num_rows == 5
    assert p.to_dict()["ragged_rows"] == {"too_few": 2, "too_many": 1, "first_lines": [3, 4, 7]}
    # Short rows' missing fields are missing cells, surplus fields are left
    # out; "x\ny" in the int column a is a missing number, as anywhere.
    assert [c.null_count for c in p.columns] == [1, 1, 2]
    assert [c.total_count for c in p.columns] == [5, 5, 5]
    assert "warning: 2 rows with too few fields, 1 with too many (first at lines 3, 4, 7)" in str(p)


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"delimiter": ";;"}, "delimiter must be one byte"),
        ({"delimiter": "é"}, "delimiter must be one byte"),
        ({"delimiter": "\n"}, "delimiter must be one byte"),
        ({"quote": ""}, "quote must be one byte"),
        ({"delimiter": ";", "quote": ";"}, "delimiter and quote must differ"),
    ],
)
def test_bad_dialect_options_name_the_file(tmp_path, options, message):
    path = tmp_path / "data.csv"
    path.write_text("a,b\n1,2\n")
    with pytest.raises(ValueError, match=message) as error:
        quarn.profile(path, **options)
    assert str(path) in str(error.value)


def test_wrong_option_types_are_type_errors(tmp_path):
    path = tmp_path / "data.csv"
    path.write_text("a,b\n1,2\n")
    with pytest.raises(TypeError, match="delimiter"):
        quarn.profile(path, delimiter=44)
    with pytest.raises(TypeError, match="header"):
        quarn.profile(path, header="yes")


def test_cli_dialect_flags(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("1\t2\n3\t4\n")
    cli = [sys.executable, "-m", "quarn"]
    ok = subprocess.run(
        [*cli, str(path), "--json", "--delimiter", "tab", "--no-header"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert ok.returncode == 0, ok.stderr
    assert '"column_2"' in ok.stdout and '"header": false' in ok.stdout
    bad = subprocess.run(
        [*cli, str(path), "--delimiter", ";;"], capture_output=True, text=True, timeout=60
    )
    assert bad.returncode == 2
    assert bad.stderr.startswith("quarn: error: [quarn] delimiter must be one byte")
    assert str(path) in bad.stderr


def test_other_sources_have_no_dialect():
    pa = pytest.importorskip("pyarrow")
    p = quarn.profile(pa.table({"a": [1, 2]}))
    assert p.dialect is None and p.ragged_rows is None
    assert p.to_dict()["dialect"] is None
