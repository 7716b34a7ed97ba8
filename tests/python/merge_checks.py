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
    # Records read beside a run; a saved or merged profile has none.
    "sample_rows",
}
# Sums of floating-point terms, whose order differs between the two runs.
ROUNDED = {"mean", "stddev", "variance", "skewness", "kurtosis", "mean_str_len", "r"}


def _close(a, b, rel: float) -> bool:
    if a is None or b is None:
        return a is b
    return math.isclose(a, b, rel_tol=rel, abs_tol=rel)


def _assert_same_matrix(a, b, rel: float) -> None:
    assert (a is None) == (b is None)
    if a is None:
        return
    assert a["columns"] == b["columns"]
    for row_a, row_b in zip(a["r"], b["r"], strict=True):
        assert all(_close(x, y, rel) for x, y in zip(row_a, row_b, strict=True)), (row_a, row_b)


def assert_same_profile(merged, whole, rel: float = 1e-12) -> None:
    """Counts, extremes, types and sketch-derived counts identical; moments and r within rel."""
    a, b = merged.to_dict(), whole.to_dict()
    for field in set(a) - RUN_FIELDS - {"columns", "correlations", "correlation_matrix", "alerts"}:
        assert a[field] == b[field], field
    _assert_same_matrix(a["correlation_matrix"], b["correlation_matrix"], rel)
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
    # Alerts come from the fields compared above; an r in one is rounded alike.
    assert [(x["column"], x["kind"]) for x in a["alerts"]] == [
        (y["column"], y["kind"]) for y in b["alerts"]
    ]
