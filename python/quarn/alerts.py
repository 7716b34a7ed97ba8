"""Alerts: what in a profile deserves a look before the data is used.

Computed from the profile's dict form (`Profile.to_dict()`), in plain Python,
so a profile read back from JSON gets the same alerts. Each alert is a dict
{"column", "kind", "message", "value"}: `column` is None for the whole data
set, `value` the number that tripped the rule (a share in [0, 1], a count, a
skewness, an r or a year). The thresholds below are the documented rules; the
README lists them too.

Rules per column (statistics over its non-missing cells unless said):

- constant: values present, and fewer than two distinct ones.
- many_missing: more than MISSING_SHARE of the cells are missing.
- unique: every value is distinct (at least UNIQUE_MIN_VALUES values, the
  distinct estimate at least UNIQUE_SHARE of the value count and the
  frequent values showing none twice; a profile without shapes has only the
  estimate to go by).
- high_cardinality: a text column (not an id, not unique) with more than
  HIGH_CARDINALITY_DISTINCT distinct values.
- imbalanced: one value holds at least IMBALANCE_SHARE of the values of a
  column that has other values too (a zero that dominates is left to
  many_zeros).
- many_zeros: at least ZEROS_SHARE of the numbers are 0.
- skewed: |skewness| at least SKEW_LIMIT.
- infinite: any infinite value.
- mixed_types: numbers mixed with cells that do not read as the column's type.
- id_like: the values look like identifiers (mostly unique integers or short
  texts, or integers written with leading zeros).
- implausible_date: a date before EARLIEST_PLAUSIBLE_YEAR or more than
  FUTURE_YEARS years after the current year.
- correlated: |r| of at least CORRELATION_LIMIT with another numeric column.
"""

import datetime
import re
from typing import Any

from quarn.formatting import format_count, format_number, format_pct
from quarn.records import INSTANT_KINDS, NUMERIC_TYPES

MISSING_SHARE = 0.2
UNIQUE_SHARE = 0.99
UNIQUE_MIN_VALUES = 2
HIGH_CARDINALITY_DISTINCT = 50
IMBALANCE_SHARE = 0.9
ZEROS_SHARE = 0.1
SKEW_LIMIT = 20.0
EARLIEST_PLAUSIBLE_YEAR = 1900
FUTURE_YEARS = 10
CORRELATION_LIMIT = 0.9

ALERT_KINDS = (
    "duplicate_rows",
    "constant",
    "many_missing",
    "unique",
    "high_cardinality",
    "imbalanced",
    "many_zeros",
    "skewed",
    "infinite",
    "mixed_types",
    "id_like",
    "implausible_date",
    "correlated",
)

_YEAR = re.compile(r"^([+-]?\d{4,})-")


def _alert(column: str | None, kind: str, message: str, value: Any) -> dict[str, Any]:
    return {"column": column, "kind": kind, "message": message, "value": value}


def _dataset_alerts(profile: dict[str, Any]) -> list[dict[str, Any]]:
    """Alerts about the whole data set.

    Duplicate rows are the profile's "duplicate_rows" ({"count",
    "estimated", "error"}; None where they were not counted). An estimate
    whose error covers zero proves no duplicate, so it raises no alert.
    """
    duplicates = profile.get("duplicate_rows")
    rows = profile["num_rows"]
    if not duplicates or not rows:
        return []
    count = duplicates["count"]
    if count <= duplicates.get("error", 0) or count <= 0:
        return []
    about = "about " if duplicates.get("estimated") else ""
    return [
        _alert(
            None,
            "duplicate_rows",
            f"{about}{format_count(count)} duplicate rows ({format_pct(100.0 * count / rows)})",
            count,
        )
    ]


def _year(value: Any) -> int | None:
    match = _YEAR.match(value) if isinstance(value, str) else None
    return int(match.group(1)) if match else None


def _is_unique(column: dict[str, Any]) -> bool:
    values = column["non_null_count"]
    if values < UNIQUE_MIN_VALUES or column["unique_approx"] < UNIQUE_SHARE * values:
        return False
    top = column.get("top_values") or []
    if column.get("kind") is None:
        return True  # no shape kept: the distinct estimate is all there is
    # The estimate is within about 1% either way, so it cannot tell "all
    # distinct" from "a few repeats"; the frequent values settle it: a value
    # counted twice (for certain) is a repeat. A column whose frequent values
    # were not kept (a float column of many values) gets no claim either way.
    return bool(top and top[0]["count"] - top[0]["error"] <= 1)


def _column_alerts(column: dict[str, Any], this_year: int) -> list[dict[str, Any]]:
    name = column["name"]
    values = column["non_null_count"]
    kind = column.get("kind")
    alerts = []
    if column["total_count"] and column["null_pct"] is not None:
        share = column["null_pct"] / 100.0
        if share > MISSING_SHARE:
            missing = format_count(column["null_count"])
            cells = "cell" if column["null_count"] == 1 else "cells"
            message = f"{format_pct(column['null_pct'])} missing ({missing} {cells})"
            alerts.append(_alert(name, "many_missing", message, share))
    if values <= 0:
        return alerts
    if column["unique_approx"] <= 1:
        top = column.get("top_values") or []
        shown = f": {top[0]['value']}" if top else ""
        alerts.append(_alert(name, "constant", f"constant value{shown}", column["unique_approx"]))
        return alerts
    unique = _is_unique(column)
    if unique:
        alerts.append(_alert(name, "unique", "every value is distinct", column["unique_approx"]))
    if kind == "id":
        alerts.append(_alert(name, "id_like", "looks like an identifier", column["unique_approx"]))
    if (
        column["type_str"] == "str"
        and kind in (None, "text", "categorical")
        and not unique
        and column["unique_approx"] > HIGH_CARDINALITY_DISTINCT
    ):
        message = f"high cardinality: {format_count(column['unique_approx'])} distinct values"
        alerts.append(_alert(name, "high_cardinality", message, column["unique_approx"]))
    zeros = column.get("zeros")
    zero_share = (zeros or 0) / values
    if zero_share >= ZEROS_SHARE:
        message = f"{format_pct(100.0 * zero_share)} zeros ({format_count(zeros or 0)})"
        alerts.append(_alert(name, "many_zeros", message, zero_share))
    top = column.get("top_values") or []
    if top and top[0]["share"] >= IMBALANCE_SHARE:
        dominant = top[0]["value"]
        zero_reported = (
            zero_share >= ZEROS_SHARE and dominant == 0 and not isinstance(dominant, bool)
        )
        if not zero_reported:
            message = f"imbalanced: {dominant} is {format_pct(100.0 * top[0]['share'])} of values"
            alerts.append(_alert(name, "imbalanced", message, top[0]["share"]))
    skewness = column["skewness"]
    if column["type_str"] in NUMERIC_TYPES and skewness is not None and abs(skewness) >= SKEW_LIMIT:
        message = f"highly skewed (skewness {format_number(skewness)})"
        alerts.append(_alert(name, "skewed", message, skewness))
    if column.get("infinite"):
        message = f"{format_count(column['infinite'])} infinite values"
        alerts.append(_alert(name, "infinite", message, column["infinite"]))
    if kind == "mixed":
        alerts.append(
            _alert(name, "mixed_types", "mixed types: some cells are not numbers", values)
        )
    if kind in INSTANT_KINDS:
        for end, value in (("earliest", column.get("first")), ("latest", column.get("last"))):
            year = _year(value)
            if year is None:
                continue
            if year < EARLIEST_PLAUSIBLE_YEAR or year > this_year + FUTURE_YEARS:
                message = f"implausible date: {end} is {value}"
                alerts.append(_alert(name, "implausible_date", message, year))
    return alerts


def _strong_pairs(profile: dict[str, Any]) -> list[tuple[str, str, float]]:
    """The pairs with |r| >= CORRELATION_LIMIT: from the matrix when there is one."""
    matrix = profile.get("correlation_matrix")
    if matrix:
        names, rows = matrix["columns"], matrix["r"]
        return [
            (names[i], names[j], rows[i][j])
            for i in range(len(names))
            for j in range(i + 1, len(names))
            if rows[i][j] is not None and abs(rows[i][j]) >= CORRELATION_LIMIT
        ]
    return [
        (pair["col_a"], pair["col_b"], pair["r"])
        for pair in profile["correlations"]
        if pair["r"] is not None and abs(pair["r"]) >= CORRELATION_LIMIT
    ]


def _correlation_alerts(profile: dict[str, Any]) -> dict[str, dict[str, Any]]:
    """Per column, one alert naming its most strongly correlated partner."""
    partners: dict[str, list[tuple[float, str]]] = {}
    for a, b, r in _strong_pairs(profile):
        partners.setdefault(a, []).append((r, b))
        partners.setdefault(b, []).append((r, a))
    alerts = {}
    for name, found in partners.items():
        found.sort(key=lambda item: -abs(item[0]))
        r, partner = found[0]
        others = f" and {len(found) - 1} other columns" if len(found) > 1 else ""
        message = f"strongly correlated with {partner}{others} (r = {r:+.3f})"
        alerts[name] = _alert(name, "correlated", message, r)
    return alerts


def compute_alerts(
    profile: dict[str, Any], today: datetime.date | None = None
) -> list[dict[str, Any]]:
    """The alerts of `profile` (a `Profile.to_dict()`): data set first, then by column."""
    this_year = (today or datetime.date.today()).year
    correlated = _correlation_alerts(profile)
    alerts = _dataset_alerts(profile)
    for column in profile["columns"]:
        alerts += _column_alerts(column, this_year)
        if column["name"] in correlated:
            # Names may repeat; the first column of a name carries the alert.
            alerts.append(correlated.pop(column["name"]))
    return alerts
