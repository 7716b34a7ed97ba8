"""Time and peak memory of `quarn.profile` on very wide files of one data row.

A file of N columns named c0, c1, ... and one row of integers (or of empty
cells, --empty) is written once; each build named with --build profiles it
in a fresh process of its own, so that the peak resident memory (VmHWM) is
that run's alone. Builds take turns round after round, so that each sees the
same machine load; the best time of the rounds is shown with the largest
peak. --read-all also times reading every column's record afterwards
(`Profile.to_dict()`), which is not part of the profile call.

    python bench/wide_file_bench.py --columns 100000 1000000 \\
        --build before=DIR --build after=DIR [--rounds N] [--read-all]

DIR is put first on the path (several folders joined with ":" work too): it
holds kevrola_core and the quarn package with its _engine module. Without
--build the quarn found on the path is measured alone.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

_CHILD = """
import json, sys, time
path, read_all = sys.argv[1], sys.argv[2] == "1"
import quarn
def status(field):
    return int(open("/proc/self/status").read().split(field)[1].split()[0]) * 1024
start = time.perf_counter()
profile = quarn.profile(path)
seconds = time.perf_counter() - start
result = {"seconds": seconds, "peak": status("VmHWM:"), "columns": profile.num_cols}
if read_all:
    start = time.perf_counter()
    profile.to_dict()
    result["read_all_seconds"] = time.perf_counter() - start
    result["read_all_peak"] = status("VmHWM:")
print(json.dumps(result))
"""


def write_wide(path: str, columns: int, empty: bool) -> None:
    with open(path, "w") as out:
        out.write(",".join(f"c{i}" for i in range(columns)) + "\n")
        out.write(("," * (columns - 1)) if empty else ",".join(str(i) for i in range(columns)))
        out.write("\n")


def run_once(folder: str | None, path: str, read_all: bool) -> dict[str, float]:
    env = dict(os.environ)
    if folder is not None:
        env["PYTHONPATH"] = os.pathsep.join([folder, env.get("PYTHONPATH", "")])
    done = subprocess.run(
        [sys.executable, "-c", _CHILD, path, "1" if read_all else "0"],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    result: dict[str, float] = json.loads(done.stdout)
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--build", action="append", default=[], metavar="NAME=DIR")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--empty", action="store_true", help="a row of empty cells")
    parser.add_argument("--read-all", action="store_true", help="also time to_dict()")
    args = parser.parse_args()
    builds: list[tuple[str, str | None]] = [
        (item.split("=", 1)[0], item.split("=", 1)[1]) for item in args.build
    ] or [("quarn", None)]
    with tempfile.TemporaryDirectory() as folder:
        for columns in args.columns:
            path = os.path.join(folder, f"wide_{columns}.csv")
            write_wide(path, columns, args.empty)
            best: dict[str, dict[str, float]] = {}
            for _ in range(args.rounds):
                for name, build in builds:
                    result = run_once(build, path, args.read_all)
                    kept = best.setdefault(name, result)
                    for key, value in result.items():
                        pick = min if "seconds" in key else max
                        kept[key] = pick(kept[key], value)
            for name, result in best.items():
                line = (
                    f"{columns:>9,} columns  {name:<8} profile {result['seconds']:8.2f} s"
                    f"  peak {result['peak'] / 2**20:7.0f} MiB"
                )
                if args.read_all:
                    line += (
                        f"  to_dict {result['read_all_seconds']:7.2f} s"
                        f"  peak after {result['read_all_peak'] / 2**20:7.0f} MiB"
                    )
                print(line, flush=True)


if __name__ == "__main__":
    main()
