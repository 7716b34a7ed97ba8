"""What the shape of every column costs: a full quarn profile against minimal=True.

Two generated CSV files of about 100 MB (fixed seeds, nothing downloaded):
numeric (ten float and integer columns) and mixed (numbers, categories,
dates, free text, codes). Each file is profiled alternately full and
minimal, `--runs` times each after one warm-up of each; the median times and
their ratio are printed. The file is read from the page cache in every run.

    python bench/shape_cost_bench.py                   # about a minute
    python bench/shape_cost_bench.py --rows 200000     # quick check
"""

import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import quarn


def numeric_frame(rows: int, rng: np.random.Generator) -> pd.DataFrame:
    columns = {}
    for i in range(5):
        columns[f"f{i}"] = np.round(rng.normal(100.0 * i, 10.0 + i, rows), 4)
    for i in range(5):
        columns[f"i{i}"] = rng.integers(-1000 * (i + 1), 1000 * (i + 1), rows)
    return pd.DataFrame(columns)


def mixed_frame(rows: int, rng: np.random.Generator) -> pd.DataFrame:
    days = rng.integers(0, 3650, rows)
    return pd.DataFrame(
        {
            "amount": np.round(rng.lognormal(3.0, 1.0, rows), 2),
            "count": rng.integers(0, 50, rows),
            "colour": rng.choice(["red", "green", "blue", "black", "white"], rows),
            "day": (np.datetime64("2015-01-01") + days).astype(str),
            "code": [f"C{v:08d}" for v in rng.integers(0, 10**8, rows)],
            "note": rng.choice(["fine", "late delivery, refunded", "ok", "damaged box"], rows),
            "score": np.round(rng.random(rows), 3),
        }
    )


def timed_profile(path: Path, minimal: bool) -> float:
    start = time.perf_counter()
    quarn.profile(path, minimal=minimal)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=0, help="rows per file (default ~100 MB)")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(20)
    with tempfile.TemporaryDirectory() as folder:
        files = {
            # About 95 and 100 bytes per row.
            "numeric": (numeric_frame, args.rows or 1_100_000),
            "mixed": (mixed_frame, args.rows or 1_300_000),
        }
        for name, (make, rows) in files.items():
            path = Path(folder) / f"{name}.csv"
            make(rows, rng).to_csv(path, index=False)
            size_mb = path.stat().st_size / 1e6
            timed_profile(path, False)
            timed_profile(path, True)
            full, minimal = [], []
            for _ in range(args.runs):
                full.append(timed_profile(path, False))
                minimal.append(timed_profile(path, True))
            f, m = statistics.median(full), statistics.median(minimal)
            print(
                f"{name:8} {size_mb:6.0f} MB  full {f * 1000:7.0f} ms  minimal {m * 1000:7.0f} ms"
                f"  full/minimal {f / m:.2f}"
            )


if __name__ == "__main__":
    main()
