"""The one comparison of a merged profile with the profile of the concatenated data."""

import math

# Labels and timings describe the run, not the data.
# What a run reports about itself (and how it read its file) rather than about
# the data; a saved profile does not carry the dialect or the ragged rows.
RUN_FIELDS = {
    "file_name",
    "file_path",
    "scan_time_ms",
    "rows_in_source_estimated",
    "dialect",
    "ragged_rows",
}
# Sums of floating-point terms, whose order differs between the two runs.
ROUNDED = {"mean", "stddev", "variance", "skewness", "kurtosis", "mean_str_len", "r"}


def _close(a, b, rel: float) -> bool:
    if a is None or b is None:
        return a is b
    return math.isclose(a, b, rel_tol=rel, abs_tol=rel)


def assert_same_profile(merged, whole, rel: float = 1e-12) -> None:
    """Counts, extremes, types and sketch-derived counts identical; moments and r within rel."""
    a, b = merged.to_dict(), whole.to_dict()
    for field in set(a) - RUN_FIELDS - {"columns", "correlations"}:
        assert a[field] == b[field], field
    assert [c["name"] for c in a["columns"]] == [c["name"] for c in b["columns"]]
    for x, y in zip(a["columns"], b["columns"], strict=True):
        for field in x:
            if field in ROUNDED:
                assert _close(x[field], y[field], rel), (x["name"], field, x[field], y[field])
            else:
                assert x[field] == y[field], (x["name"], field, x[field], y[field])
    pairs_a = {(c["col_a"], c["col_b"]): c for c in a["correlations"]}
    pairs_b = {(c["col_a"], c["col_b"]): c for c in b["correlations"]}
    assert pairs_a.keys() == pairs_b.keys()
    for key, pair in pairs_a.items():
        assert _close(pair["r"], pairs_b[key]["r"], rel), key
        assert pair["strength"] == pairs_b[key]["strength"], key
