"""Time of `ArrowProfiler.consume_batch` on one large batch, per build of kevrola_core.

Compares builds of the module (for example before and after a change to the
Arrow consumer) on the same batches in one run. One process cannot load two
builds of the module, so each build is timed in a process of its own, the
builds taking turns round after round so that each sees the same machine
load. Only consume_batch is timed, as the CPU time of the calling thread (it
runs on that thread alone), which other processes on a busy machine disturb
far less than wall time: the batch is made and exported before.

Two batches: 12 numeric columns (int64 and float64, 5% missing), where the
per-batch checks are a constant amount of work per column, and 4 text columns
(string and large_string), whose offsets are checked row by row.

    python bench/arrow_consume_bench.py --build before=DIR --build after=DIR \\
        [--rows N] [--rounds N] [--repeat N]

DIR is a folder holding a built kevrola_core; without --build the module
found on the path is timed alone.
"""

import argparse
import ctypes
import json
import os
import subprocess
import sys
import time

_SHAPES = ("numeric", "text")


def make_batch(shape: str, rows: int):
    import numpy as np
    import pyarrow as pa

    rng = np.random.default_rng(0)

    def nulls():
        return rng.random(rows) < 0.05

    columns = {}
    if shape == "numeric":
        for i in range(6):
            columns[f"i{i}"] = pa.array(rng.integers(-(10**6), 10**6, rows), mask=nulls())
            columns[f"f{i}"] = pa.array(rng.normal(0, 1, rows), mask=nulls())
    else:
        words = np.array([f"w{v:06d}" for v in range(50_000)])
        for i, kind in enumerate([pa.string(), pa.large_string()] * 2):
            picked = words[rng.integers(0, words.size, rows)]
            array = pa.array(picked, type=kind, mask=nulls())
            # pyarrow converts large numpy text arrays in chunks.
            if isinstance(array, pa.ChunkedArray):
                array = array.combine_chunks()
            columns[f"s{i}"] = array
    return pa.record_batch(columns)


def worker(shape: str, rows: int, repeat: int) -> None:
    """Prints the best consume_batch CPU time in seconds as JSON."""
    import kevrola_core

    capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    capsule_pointer.restype = ctypes.c_void_p
    capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

    batch = make_batch(shape, rows)
    schema_capsule, array_capsule = batch.__arrow_c_array__()
    schema_ptr = capsule_pointer(schema_capsule, b"arrow_schema")
    array_ptr = capsule_pointer(array_capsule, b"arrow_array")
    best = float("inf")
    for _ in range(repeat):
        profiler = kevrola_core.ArrowProfiler("bench.arrow", rows)
        start = time.thread_time()
        profiler.consume_batch(schema_ptr, array_ptr)
        best = min(best, time.thread_time() - start)
    print(json.dumps({"seconds": best, "module": kevrola_core.__file__}))


def run_worker(directory: str | None, shape: str, rows: int, repeat: int) -> float:
    env = dict(os.environ)
    if directory is not None:
        env["PYTHONPATH"] = os.pathsep.join([directory, *filter(None, [env.get("PYTHONPATH", "")])])
    command = [sys.executable, __file__, "--worker", shape, "--rows", str(rows)]
    command += ["--repeat", str(repeat)]
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True)
    return float(json.loads(out.stdout)["seconds"])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", action="append", default=[], metavar="LABEL=DIR")
    parser.add_argument("--rows", type=int, default=5_000_000)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--worker", choices=_SHAPES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker is not None:
        worker(args.worker, args.rows, args.repeat)
        return

    builds = [tuple(b.split("=", 1)) for b in args.build] or [("current", None)]
    print(
        f"consume_batch CPU time, one batch of {args.rows:,} rows,"
        f" best of {args.rounds}x{args.repeat}"
    )
    for shape in _SHAPES:
        best = {label: float("inf") for label, _ in builds}
        for _ in range(args.rounds):
            for label, directory in builds:
                best[label] = min(best[label], run_worker(directory, shape, args.rows, args.repeat))
        first = best[builds[0][0]]
        for label, _ in builds:
            seconds = best[label]
            print(
                f"  {shape:8s} {label:10s} {seconds * 1e3:9.1f} ms"
                f"  {args.rows / seconds / 1e6:7.1f} M rows/s  x{seconds / first:.3f}"
            )


if __name__ == "__main__":
    main()
