"""profile() as a call: argument conversion, failures, printed lines,
sampling and the correlation column limit."""

import pathlib

import numpy as np
import pytest
from profile_files import TIMING_LINE, profile_and_output, profile_as_dict, thread_count, write_csv

import kevrola_core

SIGNATURE = (
    "profile(path: str, show_progress: bool = True, is_sampled: bool = False, "
    "sample_size: int = 1000000) -> kevrola_core.DatasetProfile"
)


@pytest.fixture
def small_csv(tmp_path):
    rows = [[str(i), str(2 * i + 1), f"w{i % 3}"] for i in range(50)]
    return write_csv(tmp_path / "small.csv", ["a", "b", "w"], rows)


def test_docstring_and_signature():
    assert kevrola_core.profile.__doc__ == (
        SIGNATURE + "\n\nProfile a CSV/Excel/JSON/Parquet file.\n\nExample::\n\n"
        "    import quarn as qn\n    p = qn.profile('data.csv')\n    print(p.num_rows)\n"
    )


@pytest.mark.parametrize(
    ("args", "kwargs", "received"),
    [
        ((b"x.csv",), {}, "bytes"),
        ((pathlib.Path("x.csv"),), {}, "pathlib._local.PosixPath"),
        (("{path}", 1), {}, "str, int"),
        (("{path}",), {"is_sampled": None}, "str, kwargs = { is_sampled: NoneType }"),
        (("{path}", True, True, 2.0), {}, "str, bool, bool, float"),
        (("{path}", True, True, 2**63), {}, "str, bool, bool, int"),
        (("{path}", True, True, -(2**63) - 1), {}, "str, bool, bool, int"),
        (("{path}",), {"sample_size": None}, "str, kwargs = { sample_size: NoneType }"),
    ],
)
def test_rejected_arguments_raise_type_error_before_any_work(
    small_csv, capfd, args, kwargs, received
):
    args = tuple(str(small_csv) if a == "{path}" else a for a in args)
    capfd.readouterr()
    with pytest.raises(TypeError) as caught:
        kevrola_core.profile(*args, **kwargs)
    assert str(caught.value) == (
        "profile(): incompatible function arguments. The following argument types are "
        f"supported:\n    1. {SIGNATURE}\n\nInvoked with types: {received}"
    )
    assert capfd.readouterr().out == ""


def test_accepted_argument_forms_give_the_same_profile(small_csv, capfd):
    path = str(small_csv)
    reference, printed = profile_and_output(capfd, path)
    assert TIMING_LINE.fullmatch(printed)
    forms = [
        ((path, True, False, 1000000), {}),
        ((path,), {"show_progress": False}),
        ((), {"path": path, "sample_size": 5, "is_sampled": False, "show_progress": True}),
        ((path, False, False, np.int64(-3)), {}),
    ]
    for args, kwargs in forms:
        p, printed = profile_and_output(capfd, *args, **kwargs)
        assert profile_as_dict(p) == profile_as_dict(reference)
        assert TIMING_LINE.fullmatch(printed)


def test_numpy_integer_sample_size_is_accepted(small_csv, capfd):
    p = kevrola_core.profile(str(small_csv), True, True, np.int64(5000))
    assert p.is_sampled is True
    assert p.num_rows == 50


def test_sampling_takes_an_equal_share_from_every_chunk(tmp_path, capfd):
    rows = [[str(100000 + i)] for i in range(20000)]
    path = str(write_csv(tmp_path / "many.csv", ["n"], rows))
    p, printed = profile_and_output(capfd, path, is_sampled=True, sample_size=1001)
    threads = thread_count(printed)
    assert p.num_rows == threads * (1001 // threads)
    assert p.is_sampled is True
    # Records come from the start of every chunk, so the sample reaches far
    # beyond the first thousand rows whenever there is more than one chunk.
    assert p.columns[0].val_min == 100000.0
    if threads > 1:
        assert p.columns[0].val_max > 100000 + 20000 / threads

    whole, _ = profile_and_output(capfd, path, is_sampled=True, sample_size=threads - 1)
    assert (whole.num_rows, whole.is_sampled) == (20000, True)
    unsampled, _ = profile_and_output(capfd, path, is_sampled=False, sample_size=10)
    assert (unsampled.num_rows, unsampled.is_sampled) == (20000, False)


def failure_cases(tmp_path):
    missing = tmp_path / "missing.csv"
    binary = tmp_path / "binary.csv"
    binary.write_bytes(b"a,b\n1,2\n" + b"x" * 500 + b"\0" + b"\n")
    late_nul = tmp_path / "late_nul.csv"
    # A NUL at offset 516 is not looked at; it only cuts its own line short.
    late_nul.write_bytes(b"a,b\n" + b"1,2\n" * 128 + b"\0\n3,4\n")
    empty = tmp_path / "empty.csv"
    empty.write_bytes(b"")
    blank_header = tmp_path / "blank_header.csv"
    blank_header.write_bytes(b"\na,b\n1,2\n")
    directory = tmp_path / "folder"
    directory.mkdir()
    return [
        (
            missing,
            f"Cannot open file: '{missing}'\nCheck: file exists, readable permissions, valid path",
        ),
        (binary, f"File appears to be binary (contains NULL bytes), not CSV: {binary}"),
        (empty, f"[quarn] Failed to read header from: {empty}"),
        (blank_header, f"[quarn] Failed to read header from: {blank_header}"),
        # Refused before anything is read: a directory holds no table.
        (directory, f"[quarn] Not a regular file: {directory}"),
    ], late_nul


def test_unusable_files_raise_runtime_error_with_the_exact_message(tmp_path, capfd):
    cases, late_nul = failure_cases(tmp_path)
    for path, message in cases:
        capfd.readouterr()
        with pytest.raises(RuntimeError) as caught:
            kevrola_core.profile(str(path))
        assert str(caught.value) == message
        assert capfd.readouterr().out == ""
    assert kevrola_core.profile(str(late_nul)).num_rows == 129


def wide_csv(tmp_path, columns: int):
    # Two correlated numeric columns at the end, texts elsewhere.
    header = [f"c{i}" for i in range(columns)]
    rows = []
    for r in range(6):
        rows.append([f"s{r}"] * (columns - 2) + [str(r * r), str(3 * r * r - 2)])
    return str(write_csv(tmp_path / f"wide{columns}.csv", header, rows))


def test_correlations_stop_above_a_thousand_columns_with_a_notice(tmp_path, capfd):
    at_limit, printed = profile_and_output(capfd, wide_csv(tmp_path, 1000))
    assert TIMING_LINE.fullmatch(printed)
    assert [(c.col_a, c.col_b) for c in at_limit.correlations] == [("c998", "c999")]

    above, printed = profile_and_output(capfd, wide_csv(tmp_path, 1001))
    notice, timing = printed.split("\n", 1)
    assert notice == (
        "[quarn info] 1001 columns exceeds correlation threshold (1000). Skipping correlation "
        "matrix to prevent OOM. Individual column stats will still be computed."
    )
    assert TIMING_LINE.fullmatch(timing)
    assert above.correlations == []
    assert above.num_cols == len(above.columns) == 1001
    assert (above.columns[1000].type_str, above.columns[1000].val_max) == ("int", 73.0)
