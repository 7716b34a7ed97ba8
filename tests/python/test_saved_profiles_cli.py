"""`quarn PATH --save`, `quarn SAVED.qprof` and `quarn merge`, run in-process."""

import json

import package_data as data
import pytest

import quarn
from quarn.cli import main

COLUMNS = data.generate_columns(600)


@pytest.fixture(scope="module")
def parts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("saved_cli")
    halves = [{k: v[a:b] for k, v in COLUMNS.items()} for a, b in ((0, 250), (250, 600))]
    return {
        "folder": folder,
        "a": data.write_csv(folder / "a.csv", halves[0]),
        "b": data.write_parquet(folder / "b.parquet", halves[1]),
        "whole": data.write_csv(folder / "whole.csv", COLUMNS),
        "odd": data.write_csv(folder / "odd.csv", {"other": [1, 2]}),
    }


def test_save_merge_and_print_a_saved_profile(parts, capsys):
    folder = parts["folder"]
    for name in ("a", "b", "odd"):
        assert main([str(parts[name]), "--save", str(folder / f"{name}.qprof"), "--json"]) == 0
    capsys.readouterr()
    merged = folder / "merged.qprof"
    assert main(["merge", str(folder / "a.qprof"), str(folder / "b.qprof"), "-o", str(merged)]) == 0
    assert "merged 2 profiles (600 rows)" in capsys.readouterr().err

    assert main([str(merged), "--json"]) == 0
    printed = json.loads(capsys.readouterr().out)
    whole = quarn.profile(parts["whole"]).to_dict()
    assert printed["num_rows"] == 600
    assert [c["null_count"] for c in printed["columns"]] == [
        c["null_count"] for c in whole["columns"]
    ]
    assert main([str(merged)]) == 0
    assert "2 sources" in capsys.readouterr().out

    union = folder / "union.qprof"
    args = ["merge", str(merged), str(folder / "odd.qprof"), "-o", str(union)]
    assert main([*args, "--union"]) == 0
    assert quarn.load(union).num_cols == len(COLUMNS) + 1


@pytest.mark.parametrize(
    ("make_args", "message"),
    [
        (
            lambda f: ["merge", str(f / "a.qprof"), str(f / "odd.qprof"), "-o", str(f / "x.qprof")],
            "only in the first",
        ),
        (lambda f: ["merge", str(f / "a.csv"), "-o", str(f / "x.qprof")], "wrong magic number"),
        (lambda f: ["merge", str(f / "nope.qprof"), "-o", str(f / "x.qprof")], "no such file"),
        (lambda f: [str(f / "a.csv"), "--save", str(f / "no" / "x.qprof")], "folder does not"),
        (lambda f: [str(f / "damaged.qprof")], "checksum mismatch"),
    ],
)
def test_errors_exit_2_with_one_line(make_args, message, parts, capsys):
    folder = parts["folder"]
    for name in ("a", "odd"):
        quarn.profile(parts[name]).save(folder / f"{name}.qprof")
    damaged = bytearray(quarn.load(folder / "a.qprof").to_bytes())
    damaged[-3] ^= 1
    (folder / "damaged.qprof").write_bytes(bytes(damaged))
    capsys.readouterr()
    assert main(make_args(folder)) == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and message in err, err
