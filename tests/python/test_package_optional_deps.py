"""Optional packages: imported only when needed, and named when missing."""

import subprocess
import sys

import package_data as data
import pytest

import quarn


def block(monkeypatch, *modules):
    """Makes `import module` fail as if the package were not installed."""
    for module in modules:
        for loaded in [name for name in sys.modules if name.split(".")[0] == module]:
            monkeypatch.delitem(sys.modules, loaded)
        monkeypatch.setitem(sys.modules, module, None)


def message(needed_for, package):
    return (
        f"{needed_for} needs the optional package '{package}', which is not installed; "
        f"install it with: pip install {package}"
    )


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")
    columns = data.generate_columns(50)
    return {
        "parquet": data.write_parquet(folder / "d.parquet", columns),
        "feather": data.write_arrow_file(folder / "d.feather", columns),
        "jsonl": data.write_ndjson(folder / "d.jsonl", columns),
        "csv.gz": data.write_compressed_csv(folder / "d.csv.gz", columns),
        "csv.zst": data.write_compressed_csv(folder / "d.csv.zst", columns),
        "xlsx": data.write_xlsx(folder / "d.xlsx", columns),
        "csv": data.write_csv(folder / "d.csv", columns),
    }


@pytest.mark.parametrize(
    ("kind", "blocked", "expected"),
    [
        ("parquet", "pyarrow", message("Reading Parquet files", "pyarrow")),
        ("feather", "pyarrow", message("Reading Arrow IPC/Feather files", "pyarrow")),
        ("jsonl", "pyarrow", message("Reading JSON files", "pyarrow")),
        ("csv.zst", "zstandard", message("Reading zstd-compressed files", "zstandard")),
        ("xlsx", "pyarrow", message("Reading Excel files", "pyarrow")),
        ("xlsx", "fastexcel", message("Reading Excel files", "fastexcel")),
    ],
)
def test_missing_reader_package_is_named(kind, blocked, expected, files, monkeypatch):
    block(monkeypatch, blocked)
    with pytest.raises(ModuleNotFoundError) as raised:
        quarn.profile(files[kind])
    assert str(raised.value) == expected
    assert raised.value.name == blocked


def test_csv_needs_no_optional_package(files, monkeypatch):
    block(monkeypatch, "pyarrow", "pandas", "polars", "fastexcel", "rich")
    profile = quarn.profile(files["csv"])
    assert profile.num_rows == 50
    assert quarn.profile(files["csv.gz"]).num_rows == 50
    assert "quarn profile: d.csv" in str(profile)
    assert "<svg" in profile.to_html()


def test_dataframes_without_pyarrow_name_it(monkeypatch):
    pandas_frame = data.pandas_frame(data.generate_columns(5))
    polars_frame = data.polars_frame(data.generate_columns(5))
    block(monkeypatch, "pyarrow")
    for frame, library in ((pandas_frame, "pandas"), (polars_frame, "polars")):
        with pytest.raises(ModuleNotFoundError) as raised:
            quarn.profile(frame)
        assert str(raised.value) == message(f"Profiling a {library} DataFrame", "pyarrow")


def test_tables_without_their_library_name_it(files, monkeypatch):
    profile = quarn.profile(files["csv"])
    block(monkeypatch, "pandas", "polars")
    with pytest.raises(ModuleNotFoundError, match=r"Profile.to_pandas\(\) needs .* 'pandas'"):
        profile.to_pandas()
    with pytest.raises(ModuleNotFoundError, match=r"Profile.to_polars\(\) needs .* 'polars'"):
        profile.to_polars()


def test_import_and_csv_profile_load_no_optional_package(files):
    script = (
        "import sys, quarn\n"
        f"p = quarn.profile({str(files['csv'])!r})\n"
        "str(p); p.to_json(); p.to_html()\n"
        "loaded = [m for m in ('pyarrow', 'pandas', 'polars', 'fastexcel', 'rich', 'numpy')"
        " if m in sys.modules]\n"
        "print(loaded)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.splitlines()[-1] == "[]"


def test_parquet_profile_leaves_pyarrow_compute_unloaded(files):
    # Importing pyarrow.compute alone takes longer than profiling a small file.
    script = (
        "import sys, quarn\n"
        f"quarn.profile({str(files['parquet'])!r})\n"
        "print('pyarrow.parquet' in sys.modules, 'pyarrow.compute' in sys.modules)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.splitlines()[-1] == "True False"


def test_progress_falls_back_to_a_plain_line_without_rich(monkeypatch, capsys):
    from quarn.progress import batch_progress

    block(monkeypatch, "rich")
    with batch_progress("Profiling d.parquet", 10, enabled=True) as advance:
        advance(4)
        advance(6)
    assert capsys.readouterr().err == (
        "\rProfiling d.parquet: 4 rows\rProfiling d.parquet: 10 rows\n"
    )


def test_dask_is_named_when_missing(files, monkeypatch):
    import quarn.dask

    block(monkeypatch, "dask")
    with pytest.raises(ModuleNotFoundError) as raised:
        quarn.dask.profile([files["csv"]])
    assert str(raised.value) == message("Profiling on Dask", "dask")
