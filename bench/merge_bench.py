"""Merging many saved profiles: 1,000 saved profiles of 20 columns into one.

Not a test. Each saved profile comes from a different slice of a table whose
columns have many distinct values, so every sketch is in its dense 16 KiB
layout (the largest and slowest case). Prints the time of loading the bytes
and of merging, best of --repeat runs.

    python bench/merge_bench.py [--profiles 1000] [--columns 20] [--repeat 3]
"""

import argparse
import sys
import time

import numpy as np
import pyarrow as pa

import quarn
from quarn import _engine


def saved_profiles(count: int, columns: int, rows: int = 20_000) -> list[bytes]:
    rng = np.random.default_rng(5)
    distinct_slices = 10
    blobs = []
    for k in range(distinct_slices):
        table = pa.table(
            {f"c{c}": rng.normal(c, 1.0 + k, rows) for c in range(columns // 2)}
            | {f"i{c}": rng.integers(0, 10**9, rows) for c in range(columns - columns // 2)}
        )
        blobs.append(quarn.profile(table, name=f"slice-{k}").to_bytes())
    return [blobs[k % distinct_slices] for k in range(count)]


def best_of(repeat: int, action) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", type=int, default=1000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    blobs = saved_profiles(args.profiles, args.columns)
    size = len(blobs[0])
    print(f"{args.profiles} saved profiles of {args.columns} columns, {size:,} bytes each")

    loaded: list[quarn.Profile] = []
    load_s = best_of(
        args.repeat, lambda: loaded.__setitem__(slice(None), map(quarn.Profile.from_bytes, blobs))
    )
    merge_s = best_of(args.repeat, lambda: quarn.merge(loaded))
    bytes_s = best_of(args.repeat, lambda: _engine.merge_saved_bytes(blobs))
    merged = quarn.merge(loaded)
    assert merged.num_rows == 20_000 * args.profiles
    print(f"Profile.from_bytes of all   {load_s:7.3f} s")
    print(f"quarn.merge of the loaded   {merge_s:7.3f} s")
    print(f"load + merge                {load_s + merge_s:7.3f} s")
    print(f"merge_saved_bytes (worker)  {bytes_s:7.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
