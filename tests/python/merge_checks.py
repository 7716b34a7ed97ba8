"""The one comparison of a merged profile with the profile of the concatenated data."""

import math
from collections import Counter

import numpy as np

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
# Read from the quantile sketch, whose compactions depend on how the rows were
# cut: held to the sketch's rank bound against the data instead.
SKETCHED = {"quantiles", "iqr", "histogram"}
# Misra-Gries counts are exact only while a column has at most 1024 distinct
# values; beyond that they are held to their stated error against the data.
SUMMARISED = {"top_values"}
# The sketch's normalised rank error (quantile_sketch.hpp: below 1% with 99%
# confidence; the measured error is about half of it).
RANK_ERROR = 0.01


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


def assert_quantiles_hold(column: dict, values: list) -> None:
    """Quantiles within the sketch's rank error of the data's, histogram adding up."""
    data = np.sort(np.array([v for v in values if v is not None], dtype=float))
    n = len(data)
    for key, quantile in column["quantiles"].items():
        q = float(key[1:]) / 100
        low = np.searchsorted(data, quantile, "left") / n
        high = np.searchsorted(data, quantile, "right") / n
        assert low - RANK_ERROR <= q <= high + RANK_ERROR, (column["name"], key, quantile)
    assert (column["first"], column["last"]) == (data[0], data[-1])
    histogram = column["histogram"]
    assert sum(histogram["counts"]) == n
    assert (histogram["edges"][0], histogram["edges"][-1]) == (data[0], data[-1])


def assert_top_values_hold(column: dict, values: list) -> None:
    """Each count exact, or within its stated error below the true count."""
    truth = Counter(v for v in values if v is not None)
    for entry in column["top_values"]:
        true_count = truth[entry["value"]]
        assert entry["count"] <= true_count <= entry["count"] + entry["error"], (
            column["name"],
            entry,
            true_count,
        )


def assert_same_profile(merged, whole, data: dict[str, list], rel: float = 1e-12) -> None:
    """Counts, extremes, types, kinds and exact top values identical; moments and r within
    rel; quantiles, histograms and summarised top values true to `data`, the rows of the
    whole by column name."""
    a, b = merged.to_dict(), whole.to_dict()
    for field in set(a) - RUN_FIELDS - {"columns", "correlations", "correlation_matrix", "alerts"}:
        assert a[field] == b[field], field
    _assert_same_matrix(a["correlation_matrix"], b["correlation_matrix"], rel)
    assert [c["name"] for c in a["columns"]] == [c["name"] for c in b["columns"]]
    for x, y in zip(a["columns"], b["columns"], strict=True):
        for field in x:
            if field in ROUNDED:
                assert _close(x[field], y[field], rel), (x["name"], field, x[field], y[field])
            elif field in SKETCHED | SUMMARISED:
                assert (x[field] is None) == (y[field] is None), (x["name"], field)
            else:
                assert x[field] == y[field], (x["name"], field, x[field], y[field])
        for column in (x, y):
            if column["quantiles"] is not None:
                assert_quantiles_hold(column, data[column["name"]])
            if column["top_values"] is not None:
                assert_top_values_hold(column, data[column["name"]])
        exact = x["top_values"] is not None and all(
            entry["error"] == 0 for entry in x["top_values"] + y["top_values"]
        )
        if exact:
            assert x["top_values"] == y["top_values"], x["name"]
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
