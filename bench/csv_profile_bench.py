"""quarn.profile against DuckDB, Polars and pyarrow on generated CSV files.

Every data set is generated here with a fixed seed (nothing is downloaded).
Each tool runs in a fresh worker process, several times per file, so peak
memory is that tool's own. Printed per file and tool: median time, MB/s,
peak resident memory, and each peer's median time divided by ours. The
headline is the like-for-like comparison: a DuckDB query that computes what
a quarn profile holds (counts, approximate distinct counts, mean, standard
deviation, skewness, kurtosis, extremes, text lengths, Pearson r per numeric
pair).

    python bench/csv_profile_bench.py --small          # about a minute
    python bench/csv_profile_bench.py --medium         # files of 1-2 GB, one run each, ~10 min
    python bench/csv_profile_bench.py                  # full size, ~4 GB of CSV

Peers are optional: install them with pip install -r bench/requirements.txt.
"""

import argparse
import importlib.util
import json
import math
import os
import resource
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

# The spellings quarn reads as missing; peers get the same list so that they
# type and count columns the same way.
NULL_MARKERS = ["", "?", "NA", "nan", "NaN", "NAN", "N/A", "null", "NULL", "None", "none", "#N/A"]
BLOCK_ROWS = 200_000
MAX_PEER_PAIRS = 100_000  # above this many numeric pairs peers skip Pearson r
DEFAULT_DATA_DIR = Path(__file__).parent / "data"

# --- data generation ------------------------------------------------------------------------


def _floats(values: np.ndarray, decimals: int) -> pa.Array:
    return pc.cast(pc.round(pa.array(values), decimals), pa.string())


def _ints(values: np.ndarray) -> pa.Array:
    return pc.cast(pa.array(values), pa.string())


def _pick(words: list[str], rng: np.random.Generator, n: int) -> pa.Array:
    return pa.array(words).take(pa.array(rng.integers(0, len(words), n)))


def _blank(cells: pa.Array, mask: np.ndarray, marker: str = "") -> pa.Array:
    return pc.if_else(pa.array(mask), pa.scalar(marker), cells)


def _hex_strings(rng: np.random.Generator, n: int, width: int) -> pa.Array:
    data = rng.bytes(width // 2 * n).hex().encode()
    offsets = np.arange(0, (n + 1) * width, width, dtype=np.int32)
    return pa.StringArray.from_buffers(n, pa.py_buffer(offsets), pa.py_buffer(data))


def _numeric_block(rng, start, n, _layout):
    base = rng.normal(0.0, 1.0, (8, n)) * np.arange(1, 9)[:, None] + np.arange(8)[:, None] * 10
    cols = [_floats(base[k], 4) for k in range(8)]
    cols.append(_floats(2.0 * base[0] + rng.normal(0.0, 0.5, n), 4))
    cols.append(_floats(-base[1] + rng.normal(0.0, 1.5, n), 4))
    cols.append(_floats(0.5 * base[2] + rng.normal(0.0, 2.0, n), 4))
    cols.append(_floats(base[0] + base[3], 4))
    for k in range(5):
        cols.append(_ints(rng.integers(-(10 ** (k + 2)), 10 ** (k + 2), n)))
    cols.append(_blank(_floats(rng.gamma(2.0, 3.0, n), 3), rng.random(n) < 0.05))
    cols.append(_blank(_floats(rng.normal(100.0, 15.0, n), 2), rng.random(n) < 0.30, "NA"))
    cols.append(_ints(np.arange(start, start + n)))
    return cols


NUMERIC_NAMES = [f"f{k}" for k in range(8)] + ["twice_f0", "minus_f1", "half_f2", "f0_plus_f3"]
NUMERIC_NAMES += [f"int{k}" for k in range(5)] + ["gamma_5pct_empty", "normal_30pct_na", "row_id"]

WORDS = ["apple", "birch", "cedar", "delta", "ember", "fjord", "grove", "haven", "inlet", "jade"]
CITIES = ["Oslo", "Lima", "Kyoto", "Accra", "Quebec City", "Porto", "Perth", "Cusco"]


def _mixed_block(rng, start, n, _layout):
    def empty_tenth():
        return rng.random(n) < 0.10

    days = pa.array(rng.integers(18000, 20000, n).astype("int32"), pa.date32())
    return [
        _ints(np.arange(start, start + n)),
        _floats(rng.gamma(2.0, 20.0, n), 2),
        _ints(rng.integers(1, 50, n)),
        _pick(WORDS, rng, n),
        _pick(CITIES, rng, n),
        _pick(["true", "false"], rng, n),
        pc.cast(days, pa.string()),
        pc.utf8_lpad(_ints(rng.integers(0, 999_999, n)), 6, "0"),
        _blank(_floats(rng.normal(50.0, 10.0, n), 3), empty_tenth()),
        _blank(_ints(rng.poisson(4.0, n)), empty_tenth()),
        _blank(_pick(WORDS, rng, n), empty_tenth()),
        _floats(rng.random(n), 4),
    ]


MIXED_NAMES = ["id", "price", "qty", "word", "city", "active", "day", "code", "score", "visits"]
MIXED_NAMES += ["note", "ratio"]

FIRST = ["ana", "ben", "chloe", "dev", "emma", "femi", "gus", "hiro", "ines", "jon", "kai", "lea"]
DOMAINS = ["example.com", "mail.test", "corp.example", "uni.example.edu"]
CATEGORIES = ["books", "garden", "toys", "music", "tools", "food", "sport", "health"]
COMMENTS = [
    '"arrived late, box damaged"',
    '"great value, would buy again"',
    '"size runs small, order one up"',
    '"ok"',
    '"refund requested, no reply yet, escalated"',
]
COUNTRIES = ["NO", "PE", "JP", "GH", "CA", "PT", "AU", "DE", "IN", "BR"]
STATUSES = ["new", "paid", "shipped", "delivered", "returned"]


def _text_block(rng, start, n, _layout):
    uuid = _hex_strings(rng, n, 32)
    parts = [pc.utf8_slice_codeunits(uuid, a, b) for a, b in [(0, 8), (8, 12), (12, 16), (16, 20)]]
    uuid = pc.binary_join_element_wise(*parts, pc.utf8_slice_codeunits(uuid, 20, 32), "-")
    user = pc.binary_join_element_wise(_pick(FIRST, rng, n), _ints(rng.integers(0, 10000, n)), "")
    email = pc.binary_join_element_wise(user, _pick(DOMAINS, rng, n), "@")
    return [
        uuid,
        email,
        _pick(CATEGORIES, rng, n),
        _pick(["true", "false"], rng, n),
        _blank(_pick(COMMENTS, rng, n), rng.random(n) < 0.3),
        _pick(FIRST, rng, n),
        _pick(COUNTRIES, rng, n),
        _pick(STATUSES, rng, n),
        _hex_strings(rng, n, 12),
        _pick(WORDS, rng, n),
    ]


TEXT_NAMES = ["uuid", "email", "category", "flag", "comment", "first_name", "country", "status"]
TEXT_NAMES += ["token", "tag"]


def _wide_block(rng, start, n, layout):
    columns = layout["columns"]
    base = rng.normal(0.0, 1.0, (columns, n))
    # Every tenth column follows its neighbour, so some pairs correlate.
    base[1::10] = base[0::10][: base[1::10].shape[0]] * 0.9 + base[1::10] * 0.3
    return [_floats(base[k], 3) for k in range(columns)]


def _write_csv(path: Path, names: list[str], make_block: Callable, rows: int, layout: dict):
    rng = np.random.default_rng(layout["seed"])
    with path.open("wb") as out:
        out.write((",".join(names) + "\n").encode())
        for start in range(0, rows, BLOCK_ROWS):
            n = min(BLOCK_ROWS, rows - start)
            cells = make_block(rng, start, n, layout)
            line = pc.binary_join_element_wise(*cells, ",")
            line = pc.binary_join_element_wise(line, "", "\n")
            if isinstance(line, pa.ChunkedArray):
                line = line.combine_chunks()
            offsets = np.frombuffer(line.buffers()[1], dtype=np.int32)
            first, last = offsets[line.offset], offsets[line.offset + len(line)]
            out.write(memoryview(line.buffers()[2])[first:last])


def datasets(scale: float) -> list[dict]:
    """Each entry: name, rows, column names and the block maker."""
    wide_rows = int(100_000 // scale)
    layouts = [
        {"name": "numeric", "rows": int(12_000_000 // scale), "names": NUMERIC_NAMES},
        {"name": "mixed", "rows": int(10_000_000 // scale), "names": MIXED_NAMES},
        {"name": "text_heavy", "rows": int(6_000_000 // scale), "names": TEXT_NAMES},
        {"name": "wide_400", "rows": wide_rows, "columns": 400},
        {"name": "wide_1000", "rows": wide_rows // 5, "columns": 1000},
        {"name": "wide_1001", "rows": wide_rows // 5, "columns": 1001},
    ]
    makers = {"numeric": _numeric_block, "mixed": _mixed_block, "text_heavy": _text_block}
    for seed, layout in enumerate(layouts, start=1):
        layout["seed"] = seed
        if "columns" in layout:
            layout["names"] = [f"w{k}" for k in range(layout["columns"])]
            layout["make"] = _wide_block
        else:
            layout["make"] = makers[layout["name"]]
    return layouts


def ensure_file(layout: dict, data_dir: Path) -> Path:
    path = data_dir / f"{layout['name']}_{layout['rows']}.csv"
    if not path.exists():
        started = time.perf_counter()
        partial = path.with_suffix(".partial")
        _write_csv(partial, layout["names"], layout["make"], layout["rows"], layout)
        partial.rename(path)
        size_mb = path.stat().st_size / 1e6
        print(f"  generated {path.name}: {size_mb:.1f} MB in {time.perf_counter() - started:.1f} s")
    return path


def warm_page_cache(path: Path) -> None:
    """Reads the file once, so that the first tool timed on it (quarn) does not
    pay alone for bringing it from disk: with one run per tool (--medium) that
    made quarn's numeric-file time 1.9 s where a warm run takes 1.0 s."""
    with path.open("rb", buffering=0) as f:
        while f.read(8 << 20):
            pass


# --- the tools, run inside a worker process ------------------------------------------------


def _sql_list(values: list[str]) -> str:
    return "[" + ", ".join("'" + v.replace("'", "''") + "'" for v in values) + "]"


def _duckdb_source(path: str) -> str:
    return f"read_csv('{path}', header = true, nullstr = {_sql_list(NULL_MARKERS)})"


def _numeric_pairs(names: list[str]) -> list[tuple[str, str]]:
    pairs = [(a, b) for i, a in enumerate(names) for b in names[i + 1 :]]
    return pairs if len(pairs) <= MAX_PEER_PAIRS else []


def run_quarn(path: str):
    import quarn

    return quarn.profile(path)


def run_duckdb_summarize(path: str):
    import duckdb

    return duckdb.connect().sql(f"SUMMARIZE SELECT * FROM {_duckdb_source(path)}").fetchall()


def run_duckdb_like_for_like(path: str):
    import duckdb

    con = duckdb.connect()
    source = _duckdb_source(path)
    described = con.sql(f"DESCRIBE SELECT * FROM {source}").fetchall()
    numeric_types = ("BIGINT", "INTEGER", "DOUBLE", "FLOAT", "SMALLINT", "TINYINT", "HUGEINT")
    exprs, numeric = ["count(*)"], []
    for name, kind, *_ in described:
        q = '"' + name.replace('"', '""') + '"'
        exprs += [f"count({q})", f"approx_count_distinct({q})"]
        if kind.startswith(numeric_types) or kind.startswith("DECIMAL"):
            numeric.append(q)
            exprs += [f"avg({q})", f"stddev_samp({q})", f"skewness({q})", f"kurtosis({q})"]
            exprs += [f"min({q})", f"max({q})"]
        elif kind == "BOOLEAN":
            exprs.append(f"avg({q}::DOUBLE)")
        else:
            length = f"length({q}::VARCHAR)"
            exprs += [f"min({length})", f"max({length})", f"avg({length})"]
    if len(described) <= 1000:
        exprs += [f"corr({a}, {b})" for a, b in _numeric_pairs(numeric)]
    return con.sql(f"SELECT {', '.join(exprs)} FROM {source}").fetchall()


def run_polars(path: str):
    import polars as pl

    df = pl.read_csv(path, null_values=NULL_MARKERS, infer_schema_length=10_000)
    described = df.describe()
    numeric = [name for name, kind in df.schema.items() if kind.is_numeric()]
    texts = [name for name, kind in df.schema.items() if kind == pl.String]
    extra = [pl.col(name).approx_n_unique().alias(f"{name}:distinct") for name in df.columns]
    extra += [pl.col(name).skew(bias=False).alias(f"{name}:skew") for name in numeric]
    extra += [pl.col(name).kurtosis(bias=False).alias(f"{name}:kurt") for name in numeric]
    for name in texts:
        length = pl.col(name).str.len_bytes()
        extra += [length.min().alias(f"{name}:lmin"), length.max().alias(f"{name}:lmax")]
        extra.append(length.mean().alias(f"{name}:lmean"))
    if len(df.columns) <= 1000:
        extra += [pl.corr(a, b).alias(f"{a}|{b}") for a, b in _numeric_pairs(numeric)]
    return described, df.select(extra)


def run_pyarrow(path: str):
    import pyarrow.csv as pacsv

    table = pacsv.read_csv(
        path,
        convert_options=pacsv.ConvertOptions(null_values=NULL_MARKERS, strings_can_be_null=True),
    )
    results = {}
    for name, column in zip(table.column_names, table.columns, strict=True):
        kind = column.type
        stats = [pc.count(column), pc.count_distinct(column)]
        if pa.types.is_integer(kind) or pa.types.is_floating(kind):
            stats += [pc.mean(column), pc.stddev(column, ddof=1), pc.min_max(column)]
            stats += [pc.skew(column, skip_nulls=True), pc.kurtosis(column, skip_nulls=True)]
        elif pa.types.is_boolean(kind):
            stats.append(pc.mean(column))
        else:
            lengths = pc.binary_length(pc.cast(column, pa.string()))
            stats += [pc.min_max(lengths), pc.mean(lengths)]
        results[name] = stats
    return results


TOOLS = {
    "quarn": (run_quarn, "quarn"),
    "duckdb like-for-like": (run_duckdb_like_for_like, "duckdb"),
    "duckdb SUMMARIZE": (run_duckdb_summarize, "duckdb"),
    "polars": (run_polars, "polars"),
    "pyarrow": (run_pyarrow, "pyarrow"),
}


def _peak_rss_mb() -> float:
    # VmHWM starts afresh at exec; ru_maxrss would carry over the parent's peak.
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def worker(tool: str, path: str, reps: int, budget_s: float) -> None:
    run, module = TOOLS[tool]
    __import__(module)
    baseline = _peak_rss_mb()
    times = []
    # quarn prints two kinds of line per run; keep the JSON line the only one.
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1)
    for _ in range(reps):
        # A slow tool stops repeating once it has used its time budget.
        if times and sum(times) > budget_s:
            break
        sys.stdout.flush()
        os.dup2(devnull, 1)
        try:
            started = time.perf_counter()
            run(path)
            times.append(time.perf_counter() - started)
        finally:
            sys.stdout.flush()
            os.dup2(saved, 1)
    print(json.dumps({"times": times, "peak_mb": _peak_rss_mb(), "baseline_mb": baseline}))


# --- the driver -------------------------------------------------------------------------------


def measure(tool: str, path: Path, reps: int, budget_s: float) -> dict | None:
    command = [sys.executable, __file__, "--worker", tool, str(path), "--reps", str(reps)]
    command += ["--budget", str(budget_s)]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        print(f"    {tool} failed: {done.stderr.strip().splitlines()[-1:]}")
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


DIFFERENCES = """\
What each side computes that the other does not:
  quarn only:   type decided by the first cell of each column (bool/int/float/str), text
                lengths for every text column, warning flags (many missing, constant, high
                cardinality), |r| >= 0.7 pairs sorted and labelled; all in one pass with
                fixed memory per column, nothing materialised.
  DuckDB like-for-like: the same statistics as SQL aggregates over a typed table it builds
                while reading (it also sniffs dates and decimals as types).
  DuckDB SUMMARIZE: adds q25/q50/q75 quantiles, an exact null percentage and type names;
                has no correlations, skewness, kurtosis or text lengths.
  Polars:       materialises the whole DataFrame; describe adds q25/q50/q75; distinct
                counts are approximate (HyperLogLog) like ours.
  pyarrow:      materialises the whole Table; exact distinct counts; no Pearson r."""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--small", action="store_true", help="every data set 100x smaller")
    size.add_argument(
        "--medium", action="store_true", help="files of 1-2 GB, one timed run per tool and file"
    )
    parser.add_argument(
        "--reps", type=int, help="timed runs per tool and file (default 3; 1 with --medium)"
    )
    parser.add_argument(
        "--budget", type=float, default=5.0, help="seconds after which a tool stops repeating"
    )
    parser.add_argument("--data-dir", type=Path, default=DEFAULT_DATA_DIR)
    parser.add_argument("--only", nargs="*", help="data set names to run")
    parser.add_argument("--keep", action="store_true", help="keep the generated files")
    parser.add_argument("--worker", nargs=2, metavar=("TOOL", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker[0], args.worker[1], args.reps, args.budget)
        return

    scale = 100 if args.small else 1.5 if args.medium else 1
    if args.reps is None:
        args.reps = 1 if args.medium else 3
    args.data_dir.mkdir(parents=True, exist_ok=True)
    available = [t for t, (_, m) in TOOLS.items() if importlib.util.find_spec(m) is not None]
    missing = sorted({m for t, (_, m) in TOOLS.items() if t not in available})
    print(f"tools: {', '.join(available)}" + (f" (not installed: {missing})" if missing else ""))
    print(
        f"machine: {os.cpu_count()} CPUs ({len(os.sched_getaffinity(0))} usable); up to "
        f"{args.reps} runs per tool and file (fewer once {args.budget:g} s are used); median shown"
    )

    rows_out, ratios = [], {}
    generated = []
    for layout in datasets(scale):
        if args.only and layout["name"] not in args.only:
            continue
        path = ensure_file(layout, args.data_dir)
        generated.append(path)
        warm_page_cache(path)
        size_mb = path.stat().st_size / 1e6
        ours = None
        for tool in available:
            result = measure(tool, path, args.reps, args.budget)
            if result is None:
                continue
            median = statistics.median(result["times"])
            if tool == "quarn":
                ours = median
            ratio = median / ours if ours else math.nan
            ratios.setdefault(tool, []).append(ratio)
            runs = len(result["times"])
            speed = size_mb / median
            rows_out.append(
                (layout["name"], size_mb, tool, median, runs, speed, result["peak_mb"], ratio)
            )
            print(f"  {layout['name']:<11} {tool:<21} {median:8.3f} s ({runs} runs)")

    print()
    print(
        f"{'data set':<11} {'MB':>8}  {'tool':<21} {'median s':>9} {'runs':>4} {'MB/s':>8}"
        f" {'peak MB':>8} {'time/ours':>9}"
    )
    for name, size_mb, tool, median, runs, speed, peak, ratio in rows_out:
        print(
            f"{name:<11} {size_mb:8.1f}  {tool:<21} {median:9.3f} {runs:4d} {speed:8.1f}"
            f" {peak:8.0f} {ratio:9.2f}"
        )
    print()
    for tool, values in ratios.items():
        if tool == "quarn":
            continue
        finite = [v for v in values if v > 0 and math.isfinite(v)]
        if finite:
            geo = math.exp(sum(math.log(v) for v in finite) / len(finite))
            label = "HEADLINE " if tool == "duckdb like-for-like" else ""
            print(f"{label}{tool}: {geo:.2f}x our time (geometric mean over data sets)")
    print()
    print(DIFFERENCES)
    print(f"\nPeers skip Pearson r above {MAX_PEER_PAIRS} numeric pairs and above 1000 columns.")

    if not args.keep:
        for path in generated:
            path.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
