"""Seconds for quarn.profile on an ordinary .xlsx workbook, and for the limit
check alone.

A workbook of mixed columns (integers, decimals, short text with gaps, a
constant, booleans) is written with openpyxl, then profiled end to end, best
of a few runs. Run it with the package to measure on PYTHONPATH; with an
older checkout on PYTHONPATH it measures that one's Excel road.

    python bench/excel_profile_bench.py [--rows N] [--repeat N]
"""

import argparse
import io
import random
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import openpyxl

import quarn


def write_workbook(path: Path, rows: int, seed: int = 0) -> None:
    rng = random.Random(seed)
    workbook = openpyxl.Workbook(write_only=True)
    sheet = workbook.create_sheet()
    sheet.append(["id", "x", "y", "count", "city", "flag", "const"])
    cities = ["Oslo", "Lima", "Kyoto", "Accra", None]
    for i in range(rows):
        x = round(rng.gauss(10, 3), 6)
        y = round(2 * x + rng.gauss(0, 0.5), 6)
        sheet.append([i, x, y, rng.randint(0, 40), rng.choice(cities), rng.random() < 0.3, 7])
    workbook.save(path)


def best_seconds(run: Callable[[], object], repeat: int) -> float:
    timings = []
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        timings.append(time.perf_counter() - start)
    return min(timings)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "bench.xlsx"
        write_workbook(path, args.rows)
        size = path.stat().st_size
        seconds = best_seconds(lambda: quarn.profile(path), args.repeat)
        print(f"quarn.profile  {args.rows} rows, {size / 1e6:.2f} MB .xlsx: {seconds:.3f} s")
        try:
            from quarn.workbook_limits import check_workbook
        except ImportError:
            return  # an older package without the limit check
        workbook = path.read_bytes()
        check = best_seconds(lambda: check_workbook(io.BytesIO(workbook), str(path)), args.repeat)
        print(f"  of which the limit check: {check:.3f} s")


if __name__ == "__main__":
    main()
