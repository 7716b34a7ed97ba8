"""quarn on a Dask LocalCluster against quarn in one process, on the same files.

Not a test. Writes --partitions Parquet files of --rows rows each (6 columns:
two floats, two ints, a low-cardinality text and a float with missing cells)
into a temporary folder, then times, best of --repeat:

  - one process:  quarn.profile(list of the files) (files in parallel on threads)
  - Dask files:   quarn.dask.profile(list of the files) on a LocalCluster of
                  2 worker processes, 1 thread each, on 127.0.0.1
  - Dask frame:   quarn.profile(dask.dataframe.read_parquet(files)) on the same cluster

Cluster start-up is timed apart and not counted in the runs.

    python bench/dask_bench.py [--partitions 20] [--rows 1000000] [--repeat 2]
"""

import argparse
import os
import platform
import sys
import tempfile
import time

import dask
import dask.dataframe
import distributed
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import quarn
import quarn.dask


def write_partitions(folder: str, partitions: int, rows: int) -> list[str]:
    rng = np.random.default_rng(11)
    words = np.array(["north", "south", "east", "west", "centre"], dtype=object)
    paths = []
    for k in range(partitions):
        gaps = rng.random(rows) < 0.1
        table = pa.table(
            {
                "price": rng.normal(100.0, 15.0, rows),
                "weight": rng.exponential(3.0, rows),
                "id": np.arange(k * rows, (k + 1) * rows, dtype=np.int64),
                "count": rng.integers(0, 500, rows),
                "region": pa.array(words[rng.integers(0, len(words), rows)], pa.string()),
                "score": pa.array(rng.normal(0.0, 1.0, rows), mask=gaps),
            }
        )
        path = os.path.join(folder, f"part-{k:03d}.parquet")
        pq.write_table(table, path)
        paths.append(path)
    return paths


def best_of(repeat: int, action) -> tuple[float, object]:
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = action()
        best = min(best, time.perf_counter() - start)
    return best, result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--partitions", type=int, default=20)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()

    print(
        f"python {platform.python_version()}, dask {dask.__version__}, "
        f"distributed {distributed.__version__}, pyarrow {pa.__version__}, "
        f"{os.cpu_count()} cores, {platform.machine()}"
    )
    with tempfile.TemporaryDirectory() as folder:
        paths = write_partitions(folder, args.partitions, args.rows)
        print(f"{args.partitions} partitions x {args.rows:,} rows")
        local_s, local = best_of(args.repeat, lambda: quarn.profile(paths))

        start = time.perf_counter()
        cluster = distributed.LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=None,
        )
        with cluster, distributed.Client(cluster) as client:
            client.run(lambda: __import__("quarn.dask"))  # import quarn on the workers once
            startup_s = time.perf_counter() - start
            files_s, on_files = best_of(args.repeat, lambda: quarn.dask.profile(paths))
            frame = dask.dataframe.read_parquet(paths)
            frame_s, on_frame = best_of(args.repeat, lambda: quarn.profile(frame))
        for other in (on_files, on_frame):
            assert other.num_rows == local.num_rows
            assert [c.null_count for c in other.columns] == [c.null_count for c in local.columns]

    rows = [
        ("one process, quarn.profile(files)", local_s),
        ("Dask, quarn.dask.profile(files)", files_s),
        ("Dask, quarn.profile(read_parquet)", frame_s),
    ]
    print(f"cluster start-up (not counted): {startup_s:.2f} s")
    print(f"{'run':38} {'seconds':>8} {'overhead':>9}")
    for label, seconds in rows:
        print(f"{label:38} {seconds:8.2f} {100.0 * (seconds / local_s - 1.0):+8.1f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
