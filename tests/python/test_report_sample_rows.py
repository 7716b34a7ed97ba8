"""Sample rows: real records of the source, the head first, then from further on."""

import csv
import io
import json

import pyarrow as pa
import pytest

import quarn
from quarn.sample_rows import CELL_CHARS, BatchSampler, csv_sample_rows


def _table(rows):
    return pa.table(
        {
            "n": list(range(rows)),
            "word": [f"w{i}" if i % 4 else None for i in range(rows)],
            "x": [i / 8 for i in range(rows)],
        }
    )


@pytest.mark.parametrize(("rows", "batch_rows"), [(3, 2), (12, 5), (10_000, 999), (10_000, 10_000)])
def test_arrow_rows_are_the_head_then_records_spread_over_the_source(rows, batch_rows):
    table = _table(rows)
    source = pa.RecordBatchReader.from_batches(
        table.schema, table.to_batches(max_chunksize=batch_rows)
    )
    sample = quarn.profile(source, sample_rows=4).sample_rows
    assert sample["columns"] == ["n", "word", "x"]
    expected = [
        [str(i), f"w{i}" if i % 4 else None, str(i / 8)] for i in range(rows)
    ]  # every cell as text, missing as None
    head = sample["rows"][: sample["head"]]
    assert sample["head"] == min(4, rows) and head == expected[: sample["head"]]
    spread = sample["rows"][sample["head"] :]
    positions = [int(row[0]) for row in spread]
    assert all(row == expected[int(row[0])] for row in spread)
    assert positions == sorted(set(positions)) and all(p >= 4 for p in positions)
    assert len(spread) == min(4, max(0, rows - 4))
    if rows == 10_000:
        # Spread out: they reach the last half and are not bunched together.
        assert positions[-1] >= rows // 2 and positions[1] - positions[0] >= rows // 16


def test_a_sampled_run_shows_only_rows_it_profiled():
    sampler = BatchSampler(head=2, spread=3, limit=50)
    table = _table(1000)
    for _ in sampler.watch(table.to_batches(max_chunksize=64)):
        pass
    positions = [int(row[0]) for row in sampler.result()["rows"]]
    assert positions[:2] == [0, 1] and max(positions) < 50


def _write_csv(path, records, header=("id", "city", "amount"), delimiter=","):
    text = io.StringIO()
    writer = csv.writer(text, delimiter=delimiter, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(records)
    path.write_text(text.getvalue(), encoding="utf-8")
    return path


def test_csv_rows_are_real_records_of_a_large_file(tmp_path):
    records = [[str(i), f"town{i % 17}", f"{i * 1.25}"] for i in range(200_000)]
    path = _write_csv(tmp_path / "big.csv", records, delimiter=";")
    sample = quarn.profile(str(path), sample_rows=5).sample_rows
    assert sample["columns"] == ["id", "city", "amount"]
    assert sample["rows"][:5] == records[:5]
    spread = sample["rows"][5:]
    assert len(spread) == 5
    assert all(row == records[int(row[0])] for row in spread)
    positions = [int(row[0]) for row in spread]
    assert positions == sorted(positions) and positions[-1] > 150_000


def test_csv_with_quoted_line_breaks_keeps_to_the_head(tmp_path):
    # A record start cannot be told from a line inside a quoted field
    # without reading everything before it: only the head is shown.
    records = [[str(i), f"line one\nline two {i}", "1"] for i in range(20_000)]
    path = _write_csv(tmp_path / "quoted.csv", records)
    sample = quarn.profile(str(path), sample_rows=3).sample_rows
    assert sample["rows"] == records[:3] and sample["head"] == 3


def test_small_csv_files_take_their_spread_from_what_was_read(tmp_path):
    records = [[str(i), f'say "hi", {i}', str(i)] for i in range(30)]
    path = _write_csv(tmp_path / "small.csv", records)
    sample = quarn.profile(str(path), sample_rows=4).sample_rows
    assert sample["rows"][:4] == records[:4]
    assert all(row == records[int(row[0])] for row in sample["rows"][4:])
    assert len(sample["rows"]) == 8


def test_cells_are_capped_and_ragged_records_fit_the_columns(tmp_path):
    path = tmp_path / "ragged.csv"
    path.write_text("a,b\n" + "x" * 500 + ",1\nonly\n1,2,3\n")
    sample = csv_sample_rows(
        str(path), {"delimiter": ",", "quote": '"', "header": True}, ["a", "b"], 5, 5
    )
    first, short, long = sample["rows"]
    assert len(first[0]) == CELL_CHARS and first[0].endswith("\u2026")
    assert short == ["only", None] and long == ["1", "2"]


def test_sample_rows_in_the_dict_json_and_report_and_switched_off(tmp_path):
    result = quarn.profile(_table(50), name="t")
    as_dict = result.to_dict()
    assert as_dict["sample_rows"] == result.sample_rows
    assert json.loads(result.to_json())["sample_rows"] == as_dict["sample_rows"]
    assert "w1" in result.to_html()
    off = quarn.profile(_table(50), sample_rows=0)
    assert off.sample_rows is None and "Sample rows" not in off.to_html()
    path = _write_csv(tmp_path / "off.csv", [["1", "a", "2"]])
    assert quarn.profile(str(path), sample_rows=0).sample_rows is None


@pytest.mark.parametrize(
    ("count", "error"), [(-1, ValueError), (10**6, ValueError), (2.0, TypeError), (True, TypeError)]
)
def test_sample_rows_must_be_a_small_count(count, error):
    with pytest.raises(error, match="sample_rows"):
        quarn.profile(_table(5), sample_rows=count)
