"""Profiles a CSV file (the bundled example by default) and prints a summary.

python examples/show_profile.py [path/to/file.csv]
"""

import sys
from pathlib import Path

import quarn
from quarn.records import NUMERIC_TYPES

DEFAULT_PATH = Path(__file__).parent / "data" / "example.csv"


def number(x: float) -> str:
    """A statistic in at most four significant digits, with k/M for large ones."""
    if abs(x) >= 1e6:
        return f"{x / 1e6:.3g}M"
    if abs(x) >= 1e4:
        return f"{x / 1e3:.3g}k"
    return f"{x:.4g}"


def summary(c) -> str:
    if c.non_null_count == 0:
        return "no values"
    if c.type_str == "bool":
        return f"true {c.mean * 100:.1f}%"
    if c.type_str in NUMERIC_TYPES:
        return (
            f"mean {number(c.mean)} sd {number(c.stddev)} "
            f"[{number(c.val_min)}, {number(c.val_max)}] skew {c.skewness:+.2f}"
        )
    return f"length {c.min_str_len}-{c.max_str_len}, mean {c.mean_str_len:.1f}"


def flags(c) -> str:
    names = []
    if c.has_high_nulls:
        names.append("many-missing")
    if c.is_constant:
        names.append("constant")
    if c.is_high_cardinality:
        names.append("unique")
    return " ".join(names)


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else str(DEFAULT_PATH)
    p = quarn.profile(path)
    print()
    print(f"Profile of {p.file_name}")
    print(
        f"  {p.num_rows:,} rows x {p.num_cols} columns ({p.num_numeric} numeric, "
        f"{p.num_string} other), {p.overall_null_pct:.1f}% of cells missing, "
        f"{p.scan_time_ms:.1f} ms"
    )
    print()
    name_width = min(18, max(len(c.name) for c in p.columns))
    print(f"  {'column':<{name_width}} {'type':<7} {'missing':>7} {'distinct':>8}  summary / flags")
    for c in p.columns:
        name = c.name if len(c.name) <= name_width else c.name[: name_width - 1] + "~"
        line = (
            f"  {name:<{name_width}} {c.type_str:<7} {c.null_pct:>6.1f}% {c.unique_approx:>8,}"
            f"  {summary(c)}"
        )
        extra = flags(c)
        print(line + (f"  ({extra})" if extra else ""))
    print()
    if p.correlations:
        print("  Strongly correlated pairs (Pearson r)")
        for r in p.correlations:
            print(f"    {r.col_a} ~ {r.col_b}: r = {r.r:+.3f} ({r.strength}, {r.direction})")
    else:
        print("  No strongly correlated numeric pairs.")


if __name__ == "__main__":
    main()
