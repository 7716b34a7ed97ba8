"""quarn.profile over every kind of source: the same data gives the same profile."""

import gzip
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import package_data as data
import pyarrow as pa
import pytest
from scipy import stats

import kevrola_core
import quarn
from quarn._engine import CsvRun
from quarn.records import without_shape

EXACT_COLUMN_FIELDS = [
    "name",
    "type_str",
    "total_count",
    "null_count",
    "non_null_count",
    "unique_approx",
    "val_min",
    "val_max",
    "range",
    "min_str_len",
    "max_str_len",
    "has_high_nulls",
    "is_constant",
    "is_high_cardinality",
]
CLOSE_COLUMN_FIELDS = [
    "null_pct",
    "unique_pct",
    "mean",
    "stddev",
    "variance",
    "skewness",
    "kurtosis",
    "mean_str_len",
]
DATASET_FIELDS = [
    "num_rows",
    "num_cols",
    "num_numeric",
    "num_string",
    "total_null_cells",
    "total_cells",
    "overall_null_pct",
]


@pytest.fixture(scope="module")
def columns():
    return data.generate_columns()


@pytest.fixture(scope="module")
def csv_profile(columns, tmp_path_factory):
    path = data.write_csv(tmp_path_factory.mktemp("csv") / "data.csv", columns)
    return quarn.profile(path)


SOURCES = {
    "csv.gz": lambda d, c: data.write_compressed_csv(d / "data.csv.gz", c),
    "csv.bz2": lambda d, c: data.write_compressed_csv(d / "data.csv.bz2", c),
    "csv.xz": lambda d, c: data.write_compressed_csv(d / "data.csv.xz", c),
    "csv.zst": lambda d, c: data.write_compressed_csv(d / "data.csv.zst", c),
    "parquet": lambda d, c: data.write_parquet(d / "data.parquet", c),
    "feather": lambda d, c: data.write_arrow_file(d / "data.feather", c),
    "arrow stream": lambda d, c: data.write_arrow_stream(d / "data.arrows", c),
    "ndjson": lambda d, c: data.write_ndjson(d / "data.jsonl", c),
    "xlsx": lambda d, c: data.write_xlsx(d / "data.xlsx", c),
    "pyarrow.Table": lambda d, c: data.arrow_table(c),
    "pyarrow.RecordBatch": lambda d, c: data.arrow_table(c).combine_chunks().to_batches()[0],
    "RecordBatchReader": lambda d, c: pa.RecordBatchReader.from_batches(
        data.arrow_table(c).schema, data.arrow_table(c).to_batches(max_chunksize=700)
    ),
    "pandas": lambda d, c: data.pandas_frame(c),
    "polars": lambda d, c: data.polars_frame(c),
    "__arrow_c_stream__": lambda d, c: data.StreamOnly(data.arrow_table(c)),
}


def assert_same_profile(actual, expected):
    for field in DATASET_FIELDS:
        assert getattr(actual, field) == pytest.approx(getattr(expected, field)), field
    assert len(actual.columns) == len(expected.columns)
    for got, want in zip(actual.columns, expected.columns, strict=True):
        for field in EXACT_COLUMN_FIELDS:
            assert getattr(got, field) == getattr(want, field), (want.name, field)
        for field in CLOSE_COLUMN_FIELDS:
            value = getattr(want, field)
            close = value if value is None else pytest.approx(value, rel=1e-9)
            assert getattr(got, field) == close, (want.name, field)
    assert [(c.col_a, c.col_b, c.direction, c.strength) for c in actual.correlations] == [
        (c.col_a, c.col_b, c.direction, c.strength) for c in expected.correlations
    ]
    for got, want in zip(actual.correlations, expected.correlations, strict=True):
        assert got.r == pytest.approx(want.r, rel=1e-9)


@pytest.mark.parametrize("kind", SOURCES)
def test_every_source_kind_profiles_like_the_csv_file(kind, columns, csv_profile, tmp_path):
    source = SOURCES[kind](tmp_path, columns)
    profile = quarn.profile(source)
    assert_same_profile(profile, csv_profile)
    assert profile.is_sampled is False
    if isinstance(source, pathlib.Path):
        assert profile.file_path == str(source)
        assert profile.file_name == source.name


def test_generated_data_is_what_the_comparison_needs(csv_profile):
    # Guards the fixture: every column type and flag the comparison relies on.
    by_name = {c.name: c for c in csv_profile.columns}
    assert {n: c.type_str for n, c in by_name.items()} == {
        "id": "int",
        "x": "float",
        "y": "float",
        "count": "int",
        "city": "str",
        "flag": "bool",
        "const": "int",
    }
    assert by_name["city"].has_high_nulls and by_name["const"].is_constant
    assert by_name["id"].is_high_cardinality
    assert [(c.col_a, c.col_b) for c in csv_profile.correlations] == [("x", "y")]


def test_statistics_agree_with_numpy_and_scipy(columns):
    profile = quarn.profile(data.pandas_frame(columns))
    for name in ("x", "count"):
        values = np.array([v for v in columns[name] if v is not None], dtype=float)
        column = next(c for c in profile.columns if c.name == name)
        assert column.non_null_count == values.size
        assert column.mean == pytest.approx(values.mean(), rel=1e-12)
        assert column.variance == pytest.approx(values.var(ddof=1), rel=1e-9)
        assert column.skewness == pytest.approx(stats.skew(values, bias=False), rel=1e-7)
        assert column.kurtosis == pytest.approx(stats.kurtosis(values, bias=False), rel=1e-7)
        assert (column.val_min, column.val_max) == (values.min(), values.max())
    x, y = (np.array(columns[n], dtype=float) for n in ("x", "y"))
    present = ~np.isnan(x) & ~np.isnan(y)
    assert profile.correlations[0].r == pytest.approx(
        np.corrcoef(x[present], y[present])[0, 1], rel=1e-9
    )


def test_csv_profile_equals_the_native_profile(columns, tmp_path):
    path = data.write_csv(tmp_path / "data.csv", columns)
    native = quarn.Profile(kevrola_core.profile(str(path)))
    profile = quarn.profile(pathlib.Path(path))
    ours, theirs = profile.to_dict(), native.to_dict()
    assert ours.pop("scan_time_ms") > 0
    theirs.pop("scan_time_ms")
    assert ours.pop("rows_in_source") == profile.num_rows
    theirs.pop("rows_in_source")
    assert ours.pop("dialect")["delimiter"] == ","
    assert ours.pop("ragged_rows")["too_few"] == 0
    theirs.pop("dialect"), theirs.pop("ragged_rows")
    # quarn's engine cuts its chunks behind the header, so sums merge in
    # another grouping: equal to 12 significant digits, not bit for bit.
    ours["columns"], theirs["columns"] = (
        [{k: float(f"{v:.12g}") if isinstance(v, float) else v for k, v in c.items()} for c in cs]
        for cs in (ours["columns"], theirs["columns"])
    )
    for pair in ours["correlations"] + theirs["correlations"]:
        pair["r"] = float(f"{pair['r']:.12g}")
    # On the keys they share; the shape is quarn's engine's own.
    assert without_shape(ours) == without_shape(theirs)
    assert repr(profile) == repr(native)


def test_csv_sample_spreads_over_the_file_whatever_the_thread_count(tmp_path):
    # Sorted ids: the first rows of each core's share would be biased low.
    path = tmp_path / "sorted.csv"
    path.write_text("id,v\n" + "".join(f"{i},{i % 7}\n" for i in range(1, 40_001)))
    states = [CsvRun(str(path), threads=t, sample_size=2_000).run() for t in (1, 2, 3, 8)]
    profiles = [quarn.Profile(state) for state in states]
    means = {p.columns[0].mean for p in profiles}
    assert len(means) == 1
    assert means.pop() == pytest.approx(20_000.5, rel=0.02)
    for p in profiles:
        assert (p.num_rows, p.is_sampled, p.rows_in_source_estimated) == (2_000, True, True)
        assert p.rows_in_source == pytest.approx(40_000, rel=0.03)
    for n in (1, 2, 7):  # fewer rows than cores still samples
        assert quarn.profile(path, sample_size=n).num_rows == n
    whole = quarn.profile(path, sample_size=10**9)
    assert (whole.num_rows, whole.rows_in_source, whole.rows_in_source_estimated) == (
        40_000,
        40_000,
        False,
    )


def test_csv_errors_are_the_native_errors(tmp_path):
    missing = str(tmp_path / "missing.csv")
    with pytest.raises(RuntimeError) as native_error:
        kevrola_core.profile(missing)
    with pytest.raises(RuntimeError) as package_error:
        quarn.profile(missing)
    assert str(package_error.value) == str(native_error.value)


@pytest.mark.parametrize("kind", ["parquet", "pyarrow.Table", "polars", "xlsx"])
def test_sample_takes_the_first_rows(kind, columns, tmp_path):
    head = {name: values[:1234] for name, values in columns.items()}
    expected = quarn.profile(data.arrow_table(head))
    profile = quarn.profile(SOURCES[kind](tmp_path, columns), sample_size=1234)
    assert profile.is_sampled is True
    assert profile.num_rows == 1234
    assert [c.null_count for c in profile.columns] == [c.null_count for c in expected.columns]
    assert [c.mean for c in profile.columns] == pytest.approx([c.mean for c in expected.columns])


def test_batches_of_unknown_total_report_the_rows_read(columns, tmp_path):
    # An NDJSON reader cannot count its rows up front.
    profile = quarn.profile(data.write_ndjson(tmp_path / "d.ndjson", columns))
    assert profile.num_rows == data.NUM_ROWS
    assert profile.total_cells == data.NUM_ROWS * len(columns)
    assert profile.overall_null_pct == pytest.approx(
        100.0 * profile.total_null_cells / profile.total_cells
    )


@pytest.mark.parametrize(
    "make_empty",
    [
        lambda: pa.table({"a": pa.array([], pa.int64()), "b": pa.array([], pa.string())}),
        lambda: data.pandas_frame({"a": [], "count": []}),
    ],
    ids=["pyarrow", "pandas"],
)
def test_an_empty_source_keeps_its_columns(make_empty):
    profile = quarn.profile(make_empty())
    assert profile.num_rows == 0
    assert profile.num_cols == 2
    assert [c.total_count for c in profile.columns] == [0, 0]


def test_header_only_files_keep_their_columns(tmp_path):
    csv = data.write_compressed_csv(tmp_path / "h.csv.gz", {"a": [], "b": []})
    xlsx = data.write_xlsx(tmp_path / "h.xlsx", {"a": [], "b": []})
    for path in (csv, xlsx):
        profile = quarn.profile(path)
        assert (profile.num_rows, [c.name for c in profile.columns]) == (0, ["a", "b"])
        assert {c.type_str for c in profile.columns} == {"unknown"}


def test_os_pathlike_and_str_paths_are_equivalent(columns, tmp_path):
    path = data.write_parquet(tmp_path / "d.parquet", columns)

    class Wrapped(os.PathLike):
        def __fspath__(self):
            return str(path)

    assert quarn.profile(Wrapped()).to_dict() == quarn.profile(str(path)).to_dict()


@pytest.mark.parametrize(
    ("source", "error", "message"),
    [
        (
            42,
            TypeError,
            "cannot profile an object of type int; quarn.profile accepts a path to a CSV, "
            "compressed CSV, Parquet, Arrow IPC/Feather, newline-delimited JSON or Excel "
            "(.xlsx) file; a pyarrow Table, RecordBatch or RecordBatchReader; a pandas or "
            "polars DataFrame; or an object with __arrow_c_stream__",
        ),
        (b"data.csv", TypeError, "cannot profile an object of type bytes; "),
        ([1, 2], TypeError, "cannot profile an object of type list; "),
        (
            "data.dat",
            ValueError,
            "unsupported file type .dat for 'data.dat'; quarn reads .csv, .tsv, .tab, .psv, "
            ".txt (each also .gz/.bz2/.xz/.zst), .parquet, .pq, .arrow, .feather, .ipc, "
            ".arrows, .jsonl, .ndjson, .json, .xlsx, .xlsm",
        ),
        ("README", ValueError, "unsupported file type (no extension) for 'README'; "),
        ("data.xls", ValueError, "unsupported file type .xls for 'data.xls'; "),
    ],
)
def test_wrong_sources_name_what_is_accepted(source, error, message):
    with pytest.raises(error) as raised:
        quarn.profile(source)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize(
    ("sample_size", "error"),
    [(0, ValueError), (-5, ValueError), (2.5, TypeError), (True, TypeError), ("10", TypeError)],
)
def test_invalid_sample_sizes_are_rejected(sample_size, error, tmp_path):
    with pytest.raises(error, match="sample_size must be a positive int"):
        quarn.profile(tmp_path / "any.csv", sample_size=sample_size)


@pytest.mark.parametrize("name", ["gone.parquet", "gone.xlsx", "gone.csv.gz", "gone.jsonl"])
def test_missing_batch_files_raise_file_not_found(name, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        quarn.profile(tmp_path / name)
    assert raised.value.filename == str(tmp_path / name)


def test_a_json_array_document_is_refused_with_a_hint(tmp_path):
    path = tmp_path / "rows.json"
    path.write_text('[{"a": 1}, {"a": 2}]')
    with pytest.raises(ValueError, match="holds a JSON array; quarn reads newline-delimited JSON"):
        quarn.profile(path)


def test_name_labels_in_memory_sources(columns):
    table = data.arrow_table(columns)
    assert quarn.profile(table).file_name == "pyarrow.Table"
    named = quarn.profile(table, name="sales 2024")
    assert (named.file_name, named.file_path) == ("sales 2024", "sales 2024")
    assert not math.isnan(named.columns[1].mean)


def test_compressed_csv_reads_cells_as_the_native_reader_does(tmp_path):
    # Missing markers, boolean words and date-like text, each in its own column.
    text = "\n".join(
        [
            "num,word,when,yes_no",
            "1,alpha,2024-01-01,Yes",
            "NA,?,2024-01-02,no",
            "nan,None,2024-02-03 10:00:00,YES",
            "N/A,#N/A,,NO",
            "NaN,null,NULL,true",
            "4,none,2024-03-04,False",
        ]
    )
    plain = tmp_path / "cells.csv"
    plain.write_text(text + "\n")
    compressed = tmp_path / "cells.csv.gz"
    compressed.write_bytes(gzip.compress(plain.read_bytes()))
    assert_same_profile(quarn.profile(compressed), quarn.profile(plain))
    assert [c.type_str for c in quarn.profile(compressed).columns] == ["int", "str", "str", "bool"]


def test_parquet_is_streamed_one_row_group_at_a_time(tmp_path):
    # 2,000,000 rows x 2 numbers is 32 MB decoded; one row group is 1.6 MB.
    import pyarrow.parquet as pq

    n = 2_000_000
    rng = np.random.default_rng(3)
    path = tmp_path / "big.parquet"
    table = pa.table({"a": rng.normal(size=n), "b": rng.integers(0, 1000, n)})
    pq.write_table(table, path, row_group_size=100_000)
    # Two workers, whatever the machine: a batch per worker and one more are
    # held at a time.
    script = (
        "import os, sys, pyarrow as pa, quarn\n"
        "os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])\n"
        "profile = quarn.profile(sys.argv[1])\n"
        "print(profile.num_rows, pa.default_memory_pool().max_memory())\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script, str(path)], capture_output=True, text=True, check=True
    )
    rows, peak = map(int, result.stdout.split())
    assert rows == n
    assert peak < 8_000_000


def test_excel_column_types_come_from_the_first_batch(tmp_path, monkeypatch):
    import openpyxl

    import quarn.excel_source

    monkeypatch.setattr(quarn.excel_source, "BATCH_ROWS", 3)
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    rows = [
        ["ints", None, "mixed", "numbers", "late"],
        [1, "a", 1, 1, None],
        [2, "b", "two", 2.5, None],
        [3, "c", None, 3, None],
        # Second batch: cells that do not fit the decided type count as missing.
        ["four", "d", 4, "five", 5],
        [5.0, "e", 5.5, 6, 6],
    ]
    for row in rows:
        sheet.append(row)
    workbook.save(tmp_path / "types.xlsx")
    columns = quarn.profile(tmp_path / "types.xlsx").columns
    assert [(c.name, c.type_str, c.null_count) for c in columns] == [
        ("ints", "int", 1),
        ("Unnamed: 1", "str", 0),
        ("mixed", "str", 1),
        ("numbers", "float", 1),
        ("late", "unknown", 5),
    ]
    assert columns[0].mean == pytest.approx((1 + 2 + 3 + 5) / 4)
    assert (columns[2].min_str_len, columns[2].max_str_len) == (1, 3)


def test_names_that_are_not_utf8_read_alike_on_every_road(tmp_path):
    # A Latin-1 header and text: a CSV file, compressed or not, and a JSON
    # file are read as Windows-1252.
    text = b"caf\xe9,n,word\n1,2,\xe9t\xe9\n2,5,ok\n3,1,\n"
    plain = tmp_path / "latin1.csv"
    plain.write_bytes(text)
    compressed = tmp_path / "latin1.csv.gz"
    compressed.write_bytes(gzip.compress(text))
    expected = quarn.profile(plain)
    assert [c.name for c in expected.columns] == ["café", "n", "word"]
    assert_same_profile(quarn.profile(compressed), expected)

    nested = tmp_path / "latin1.jsonl"
    nested.write_bytes(b'{"caf\xe9": 1, "s": {"\xfcber": 2}}\n{"caf\xe9": 3, "s": null}\n')
    profile = quarn.profile(nested)
    assert [(c.name, c.null_count) for c in profile.columns] == [("café", 0), ("s.über", 1)]
    assert "café" in str(profile) and "café" in profile.to_json()
    # A UTF-8 file with a stray byte far from its start: refused, named.
    stray = tmp_path / "stray.jsonl"
    stray.write_bytes(b'{"word": "ok"}\n' * 20_000 + b'{"word": "caf\xe9"}\n')
    with pytest.raises(ValueError, match=r"not UTF-8 in a JSON file: .*stray\.jsonl"):
        quarn.profile(stray)
