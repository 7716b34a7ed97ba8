"""quarn on Parquet files and in-memory tables against Polars, DuckDB and numpy.

Three workloads, generated here with a fixed seed:
  table    5M rows: 8 float64, 4 int64 and one string column, as a Parquet
           file and as a pyarrow Table in memory;
  wide     400 float64 columns x 200k rows in memory (79,800 pairs).
Each task runs in a fresh worker process; best of --reps runs is shown (wall
clock and CPU time of all threads) with the peak resident memory of the
worker, and each peer's time divided by quarn's.

    python bench/arrow_profile_bench.py [--rows N] [--reps N] [--only table wide]

Peers are optional (pip install -r bench/requirements.txt).
"""

import argparse
import importlib.util
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq


def make_table(rows: int) -> pa.Table:
    rng = np.random.default_rng(3)
    base = rng.normal(100.0, 15.0, rows)
    columns = {f"f{i}": base * (0.5 + i) + rng.normal(0, 5 + i, rows) for i in range(8)}
    for i in range(4):
        columns[f"i{i}"] = pa.array(rng.integers(-10_000, 10_000, rows), pa.int64())
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta"])
    columns["s"] = pa.array(words[rng.integers(0, len(words), rows)])
    return pa.table(columns)


def make_wide(rows: int, columns: int) -> pa.Table:
    rng = np.random.default_rng(5)
    data = rng.normal(size=(rows, columns))
    data[:, 1::2] += data[:, 0::2] * 0.8
    return pa.table({f"c{i}": data[:, i] for i in range(columns)})


# --- tasks: each returns nothing; timed in a worker process --------------------------------


def quarn_parquet(path, _table):
    import quarn

    quarn.profile(path)


def polars_parquet(path, _table):
    import polars

    polars.read_parquet(path).describe()


def duckdb_parquet(path, _table):
    import duckdb

    duckdb.connect().sql(f"SUMMARIZE SELECT * FROM read_parquet('{path}')").fetchall()


def quarn_memory(_path, table):
    import quarn

    quarn.profile(table)


def polars_memory(_path, table):
    import polars

    polars.from_arrow(table).describe()


def duckdb_memory(_path, table):
    import duckdb

    con = duckdb.connect()
    con.register("t", table)
    con.sql("SUMMARIZE SELECT * FROM t").fetchall()


def numpy_corrcoef(_path, table):
    np.corrcoef(np.column_stack([c.to_numpy() for c in table.columns]), rowvar=False)


TASKS = {
    "table": {
        "parquet": [
            ("quarn", quarn_parquet),
            ("polars", polars_parquet),
            ("duckdb", duckdb_parquet),
        ],
        "memory": [("quarn", quarn_memory), ("polars", polars_memory), ("duckdb", duckdb_memory)],
    },
    "wide": {
        "memory": [
            ("quarn", quarn_memory),
            ("polars", polars_memory),
            ("numpy corrcoef", numpy_corrcoef),
        ],
    },
}
MODULES = {"quarn": "quarn", "polars": "polars", "duckdb": "duckdb", "numpy corrcoef": "numpy"}


def peak_rss_mb() -> float:
    # VmHWM starts afresh at exec; ru_maxrss would carry over the peak of the
    # parent, which holds the generated table (every task then showed it).
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def worker(workload: str, where: str, tool: str, path: str, reps: int) -> None:
    task = dict(TASKS[workload][where])[tool]
    table = pq.read_table(path) if where == "memory" else None
    best = float("inf")
    best_cpu = float("inf")
    for _ in range(reps):
        start = time.perf_counter()
        start_cpu = time.process_time()
        task(path, table)
        best = min(best, time.perf_counter() - start)
        # CPU time of every thread: on a shared, busy machine it moves far
        # less with the load than the wall clock does.
        best_cpu = min(best_cpu, time.process_time() - start_cpu)
    peak_mb = peak_rss_mb()
    print(json.dumps({"seconds": best, "cpu_seconds": best_cpu, "peak_mb": peak_mb}))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5_000_000)
    parser.add_argument("--reps", type=int, default=2)
    parser.add_argument("--only", nargs="*", choices=list(TASKS))
    parser.add_argument("--worker", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        workload, where, tool, path, reps = args.worker
        worker(workload, where, tool, path, int(reps))
        return

    usable = len(os.sched_getaffinity(0))
    print(f"machine: {os.cpu_count()} CPUs ({usable} usable); best of {args.reps} runs per task")
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for workload in args.only or list(TASKS):
            table = make_table(args.rows) if workload == "table" else make_wide(200_000, 400)
            files[workload] = str(Path(folder) / f"{workload}.parquet")
            pq.write_table(table, files[workload], row_group_size=1 << 20)
            size_mb = os.path.getsize(files[workload]) / 1e6
            print(
                f"\n{workload}: {table.num_rows:,} rows x {table.num_columns} columns, "
                f"Parquet {size_mb:,.0f} MB"
            )
            for where, tools in TASKS[workload].items():
                quarn_seconds = None
                for tool, _ in tools:
                    if importlib.util.find_spec(MODULES[tool]) is None:
                        print(f"  {where:8} {tool:15} not installed")
                        continue
                    command = [
                        sys.executable,
                        __file__,
                        "--worker",
                        workload,
                        where,
                        tool,
                        files[workload],
                        str(args.reps),
                    ]
                    out = subprocess.run(command, capture_output=True, text=True, check=True)
                    result = json.loads(out.stdout.strip().splitlines()[-1])
                    seconds = result["seconds"]
                    quarn_seconds = quarn_seconds or seconds
                    print(
                        f"  {where:8} {tool:15} {seconds:7.2f} s  "
                        f"{result['cpu_seconds']:7.2f} s CPU  {result['peak_mb']:7.0f} MB  "
                        f"{seconds / quarn_seconds:5.1f}x quarn's time"
                    )


if __name__ == "__main__":
    main()
