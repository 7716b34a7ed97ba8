"""The profile's records as Python values: per column, per correlated pair."""

import math
from dataclasses import dataclass, fields
from datetime import date, datetime
from typing import Any

COLUMN_FIELDS = (
    "name",
    "type_str",
    "total_count",
    "null_count",
    "non_null_count",
    "null_pct",
    "unique_approx",
    "unique_pct",
    "mean",
    "stddev",
    "variance",
    "skewness",
    "kurtosis",
    "val_min",
    "val_max",
    "range",
    "min_str_len",
    "max_str_len",
    "mean_str_len",
    "has_high_nulls",
    "is_constant",
    "is_high_cardinality",
)
# The shape of each column, from quarn's engine only: None where a statistic
# does not apply, in minimal profiles and in profiles built from
# kevrola_core's records.
SHAPE_FIELDS = (
    "kind",
    "quantiles",
    "iqr",
    "first",
    "last",
    "histogram",
    "top_values",
    "zeros",
    "negatives",
    "infinite",
    "empty_texts",
    "min_chars",
    "max_chars",
    "mean_chars",
)
ALL_COLUMN_FIELDS = COLUMN_FIELDS + SHAPE_FIELDS
CORRELATION_FIELDS = ("col_a", "col_b", "r", "direction", "strength")
DATASET_FIELDS = (
    "file_name",
    "file_path",
    "num_rows",
    "num_cols",
    "num_numeric",
    "num_string",
    "overall_null_pct",
    "total_null_cells",
    "total_cells",
    "scan_time_ms",
    "is_sampled",
)
# The type strings whose columns carry numbers (moments, extremes) and text
# lengths; the native core decides the same from one vocabulary.
NUMERIC_TYPES = ("int", "float", "bool")
TEXT_TYPES = ("str", "datetime")


@dataclass(slots=True)
class ColumnStats:
    """The statistics of one column."""

    name: str
    type_str: str
    total_count: int
    null_count: int
    non_null_count: int
    null_pct: float
    unique_approx: int
    unique_pct: float
    mean: float | None
    stddev: float | None
    variance: float | None
    skewness: float | None
    kurtosis: float | None
    # ISO texts for a date or datetime column (range: '31 days').
    val_min: float | str | None
    val_max: float | str | None
    range: float | str | None
    min_str_len: int | None
    max_str_len: int | None
    mean_str_len: float | None
    has_high_nulls: bool
    is_constant: bool
    is_high_cardinality: bool
    # Refined kind: int, float, bool, date, datetime, time, categorical, id,
    # text, mixed or empty.
    kind: str | None = None
    # {"p1", "p5", "p25", "p50", "p75", "p95", "p99"}: numbers, or ISO texts
    # for dates; first and last likewise.
    quantiles: dict[str, Any] | None = None
    iqr: float | None = None
    first: Any = None
    last: Any = None
    # {"edges": [...], "counts": [...]}
    histogram: dict[str, list[Any]] | None = None
    # [{"value", "count", "share", "error"}], most frequent first.
    top_values: list[dict[str, Any]] | None = None
    zeros: int | None = None
    negatives: int | None = None
    infinite: int | None = None
    empty_texts: int | None = None
    min_chars: int | None = None
    max_chars: int | None = None
    mean_chars: float | None = None

    def __repr__(self) -> str:
        return f"<ColumnProfile '{self.name}' ({self.type_str})>"


@dataclass(slots=True, frozen=True)
class CorrelationStats:
    """One strongly correlated pair of numeric columns."""

    col_a: str
    col_b: str
    r: float
    direction: str
    strength: str

    def __repr__(self) -> str:
        return f"<Correlation '{self.col_a}' <-> '{self.col_b}' r={self.r:f}>"


assert tuple(f.name for f in fields(ColumnStats)) == ALL_COLUMN_FIELDS
assert tuple(f.name for f in fields(CorrelationStats)) == CORRELATION_FIELDS


def column_from(record: Any) -> ColumnStats:
    """A column's statistics from a dict or from any object with the fields."""
    if isinstance(record, dict):
        values = {field: record[field] for field in COLUMN_FIELDS}
        values.update({field: record.get(field) for field in SHAPE_FIELDS})
    else:
        values = {field: getattr(record, field) for field in COLUMN_FIELDS}
        values.update({field: getattr(record, field, None) for field in SHAPE_FIELDS})
    return ColumnStats(**shown_values(values))


# The engine's records hold 0 for a statistic that does not apply (the mean
# of a text column, the text lengths of a number column); a profile shows
# None there, so that 0.0 always means zero.
MOMENT_FIELDS = ("mean", "stddev", "variance", "skewness", "kurtosis")
EXTREME_FIELDS = ("val_min", "val_max", "range")
TEXT_LENGTH_FIELDS = ("min_str_len", "max_str_len", "mean_str_len")
INSTANT_KINDS = ("date", "datetime")


def shown_values(values: dict[str, Any]) -> dict[str, Any]:
    """`values` (a column's fields) with None for what does not apply to the column.

    Moments and extremes apply to columns of numbers that hold a value; text
    lengths to text columns ("str") that hold one. A date or datetime column
    shows its first and last instants as `val_min` and `val_max` (ISO texts)
    and their distance as `range` (a text such as "31 days" or
    "2 days 04:30:00"). Applying it again changes nothing.
    """
    numbers = values["type_str"] in NUMERIC_TYPES and values["non_null_count"] > 0
    if not numbers:
        for field in MOMENT_FIELDS + EXTREME_FIELDS:
            values[field] = None
        if values.get("kind") in INSTANT_KINDS and values.get("first") is not None:
            values["val_min"], values["val_max"] = values["first"], values["last"]
            values["range"] = instant_distance(values["first"], values["last"])
    if values["type_str"] != "str" or values["non_null_count"] <= 0:
        for field in TEXT_LENGTH_FIELDS:
            values[field] = None
    return values


def instant_distance(first: Any, last: Any) -> str | None:
    """The time from ISO date or date-time `first` to `last`, written as pandas writes a Timedelta.

    None when either is not an ISO text Python reads (a year beyond 9999).
    """
    if not isinstance(first, str) or not isinstance(last, str):
        return None
    try:
        if "T" not in first + last:
            return f"{(date.fromisoformat(last) - date.fromisoformat(first)).days} days"
        distance = datetime.fromisoformat(last) - datetime.fromisoformat(first)
    except ValueError:
        return None
    seconds = distance.seconds
    text = f"{distance.days} days {seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
    return text + (f".{distance.microseconds:06d}" if distance.microseconds else "")


def correlation_from(record: Any) -> CorrelationStats:
    if isinstance(record, dict):
        return CorrelationStats(**{field: record[field] for field in CORRELATION_FIELDS})
    return CorrelationStats(**{field: getattr(record, field) for field in CORRELATION_FIELDS})


# Words for |r|: the engine itself lists pairs from 0.7 up ("strong") and
# calls 0.9 and above "very_strong"; a lower threshold adds the weaker words.
STRENGTH_WORDS = ((0.9, "very_strong"), (0.7, "strong"), (0.5, "moderate"), (0.3, "weak"))
DEFAULT_CORRELATION_THRESHOLD = 0.7


def strength_word(r: float) -> str:
    return next((word for limit, word in STRENGTH_WORDS if abs(r) >= limit), "very_weak")


def correlations_from_matrix(matrix: dict[str, Any], threshold: float) -> list[CorrelationStats]:
    """The pairs of `matrix` ({"columns", "r"}) with |r| >= threshold, strongest first.

    A pair without an r (NaN or None: no shared rows, no spread) is never listed.
    """
    names, rows = matrix["columns"], matrix["r"]
    pairs = []
    for i in range(len(names)):
        for j in range(i + 1, len(names)):
            r = rows[i][j]
            if r is None or r != r or abs(r) < threshold:
                continue
            direction = "positive" if r > 0 else "negative"
            pairs.append(CorrelationStats(names[i], names[j], r, direction, strength_word(r)))
    pairs.sort(key=lambda pair: -abs(pair.r))
    return pairs


def validated_correlation_threshold(threshold: Any) -> float:
    """`threshold` as a float in [0, 1]; TypeError or ValueError otherwise."""
    if isinstance(threshold, bool) or not isinstance(threshold, (int, float)):
        raise TypeError(
            f"correlation_threshold must be a float in [0, 1], not {type(threshold).__name__}"
        )
    value = float(threshold)
    if not 0.0 <= value <= 1.0:
        raise ValueError(f"correlation_threshold must be in [0, 1], not {threshold!r}")
    return value


def _plain(value: Any, json_safe: bool) -> Any:
    # JSON has no NaN or infinity; an overflowing statistic becomes null.
    if json_safe and isinstance(value, float) and not math.isfinite(value):
        return None
    # Shape fields nest (quantiles, histogram, top values); an infinite top
    # value of an Arrow column must become null there too.
    if isinstance(value, dict):
        return {key: _plain(item, json_safe) for key, item in value.items()}
    if isinstance(value, list):
        return [_plain(item, json_safe) for item in value]
    return value


def record_to_dict(record: Any, fields: tuple[str, ...], json_safe: bool = True) -> dict[str, Any]:
    return {field: _plain(getattr(record, field), json_safe) for field in fields}


def column_to_dict(column: Any, json_safe: bool = True) -> dict[str, Any]:
    return record_to_dict(column, ALL_COLUMN_FIELDS, json_safe)


def dataset_to_dict(profile: Any) -> dict[str, Any]:
    """The whole profile as JSON-safe dicts, lists, strings, numbers and booleans."""
    result = record_to_dict(profile, DATASET_FIELDS)
    result["columns"] = [column_to_dict(column) for column in profile.columns]
    result["correlations"] = [
        record_to_dict(correlation, CORRELATION_FIELDS) for correlation in profile.correlations
    ]
    return result


def matrix_to_dict(matrix: dict[str, Any] | None) -> dict[str, Any] | None:
    """The correlation matrix JSON-safe: NaN (no r for the pair) becomes None."""
    if matrix is None:
        return None
    return {"columns": list(matrix["columns"]), "r": _plain(matrix["r"], True)}


# What quarn's Profile adds to the dict over the engine's records: derived
# from the shape and pair sums (alerts, matrix) or read beside the run.
REPORT_FIELDS = ("correlation_threshold", "correlation_matrix", "sample_rows", "alerts")
# Findings over whole records (a full profile's, as the shape): None where
# they were not counted.
WHOLE_ROW_FIELDS = ("duplicate_rows", "missing_patterns", "complete_rows")


def without_shape(profile: dict[str, Any]) -> dict[str, Any]:
    """A profile dict whose columns keep only the fields every road fills.

    What quarn's engine and kevrola_core report alike, for comparing the two:
    also without the report fields built from the shape and the pair sums,
    and without the findings over whole records.
    """
    result = {
        key: value
        for key, value in profile.items()
        if key not in REPORT_FIELDS and key not in WHOLE_ROW_FIELDS
    }
    result["columns"] = [
        {field: value for field, value in column.items() if field not in SHAPE_FIELDS}
        for column in profile["columns"]
    ]
    return result
