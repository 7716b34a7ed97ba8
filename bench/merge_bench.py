"""Merging many saved profiles: 1,000 saved profiles of 20 columns into one.

Not a test. Each saved profile comes from a different slice of a table whose
columns have many distinct values, so every sketch is in its dense 16 KiB
layout (the largest and slowest case). Prints, best of --repeat runs, the
wall time and this process's CPU time of loading the bytes and of merging:
the work is single-threaded, so on a machine shared with other jobs the CPU
time is what the wall time would be without them.

    python bench/merge_bench.py [--profiles 1000] [--columns 20] [--repeat 3]
"""

import argparse
import os
import shutil
import sys
import tempfile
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


def best_of(repeat: int, action) -> tuple[float, float]:
    best_wall, best_cpu = float("inf"), float("inf")
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        action()
        best_wall = min(best_wall, time.perf_counter() - wall)
        best_cpu = min(best_cpu, time.process_time() - cpu)
    return best_wall, best_cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profiles", type=int, default=1000)
    parser.add_argument("--columns", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    blobs = saved_profiles(args.profiles, args.columns)
    size = len(blobs[0])
    print(f"{args.profiles} saved profiles of {args.columns} columns, {size:,} bytes each")

    loaded = [quarn.Profile.from_bytes(blob) for blob in blobs]
    folder = tempfile.mkdtemp()
    paths = []
    for k, blob in enumerate(blobs):
        paths.append(os.path.join(folder, f"p{k:04d}.qprof"))
        with open(paths[-1], "wb") as out:
            out.write(blob)
    timings = {
        "quarn.merge(paths of saved files)": best_of(args.repeat, lambda: quarn.merge(paths)),
        "Profile.from_bytes of all": best_of(
            args.repeat, lambda: [quarn.Profile.from_bytes(blob) for blob in blobs]
        ),
        "quarn.merge of the loaded": best_of(args.repeat, lambda: quarn.merge(loaded)),
        "merge_saved_bytes (a worker's step)": best_of(
            args.repeat, lambda: _engine.merge_saved_bytes(blobs)
        ),
    }
    assert quarn.merge(loaded).num_rows == 20_000 * args.profiles
    shutil.rmtree(folder)
    print(f"{'step':38} {'wall s':>8} {'cpu s':>8}")
    for label, (wall, cpu) in timings.items():
        print(f"{label:38} {wall:8.3f} {cpu:8.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
