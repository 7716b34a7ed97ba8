"""Rows per second of the Arrow road against the CSV road on the same table.

A table of mixed int64/float64/string columns is profiled twice: once fed to
`ArrowProfiler` batch by batch through the Arrow C Data Interface, once
written as CSV and read by `kevrola_core.profile`. Each road is timed end to
end (export + consume + finalize; open + scan + merge), best of a few runs.

    python bench/arrow_vs_csv.py [--rows N] [--batch-rows N] [--repeat N]
"""

import argparse
import ctypes
import tempfile
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.csv as pacsv

import kevrola_core

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def make_table(rows: int, seed: int = 0) -> pa.Table:
    rng = np.random.default_rng(seed)

    def nulls():
        return rng.random(rows) < 0.05

    ids = rng.integers(0, 10_000_000, rows)
    amounts = rng.integers(-50_000, 50_000, rows)
    prices = rng.gamma(2.0, 40.0, rows) + 0.001
    scores = prices * 0.3 + rng.normal(0, 5, rows)
    cities = np.array(["Lisbon", "Oslo", "Quito", "Nairobi", "Hanoi", "Perth", "Lima"])
    return pa.table(
        {
            "id": pa.array(ids),
            "amount": pa.array(amounts, mask=nulls()),
            "price": pa.array(prices, mask=nulls()),
            "score": pa.array(scores, mask=nulls()),
            "city": pa.array(cities[rng.integers(0, cities.size, rows)], mask=nulls()),
            "code": pa.array([f"C{v:07d}" for v in ids % 1_000_003], mask=nulls()),
        }
    )


def profile_arrow(table: pa.Table, batch_rows: int | None):
    profiler = kevrola_core.ArrowProfiler("bench.arrow", table.num_rows)
    for batch in table.to_batches(max_chunksize=batch_rows):
        schema_capsule, array_capsule = batch.__arrow_c_array__()
        profiler.consume_batch(
            _capsule_pointer(schema_capsule, b"arrow_schema"),
            _capsule_pointer(array_capsule, b"arrow_array"),
        )
    return profiler.finalize()


def best_time(run, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--batch-rows", type=int, default=65_536)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    table = make_table(args.rows)
    arrow_seconds = best_time(lambda: profile_arrow(table, args.batch_rows), args.repeat)
    arrow_rate = args.rows / arrow_seconds
    print(f"rows: {args.rows:,}  columns: {table.num_columns}  batch rows: {args.batch_rows:,}")
    print(f"arrow: {arrow_seconds * 1000:9.1f} ms  {arrow_rate:14,.0f} rows/s")

    if not hasattr(kevrola_core, "profile"):
        print("csv:   kevrola_core.profile is not available in this build")
        return
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "bench.csv"
        pacsv.write_csv(table, path, pacsv.WriteOptions(quoting_style="needed"))
        csv_seconds = best_time(
            lambda: kevrola_core.profile(str(path), show_progress=False), args.repeat
        )
    csv_rate = args.rows / csv_seconds
    print(f"csv:   {csv_seconds * 1000:9.1f} ms  {csv_rate:14,.0f} rows/s")
    print(f"arrow / csv: {arrow_rate / csv_rate:.2f}x")


if __name__ == "__main__":
    main()
