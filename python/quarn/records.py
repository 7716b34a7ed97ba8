"""Native result records as plain Python values."""

import math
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
NUMERIC_TYPES = ("int", "float", "bool")
TEXT_TYPES = ("str", "datetime")


def _plain(value: Any, json_safe: bool) -> Any:
    # JSON has no NaN or infinity; an overflowing statistic becomes null.
    if json_safe and isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def record_to_dict(record: Any, fields: tuple[str, ...], json_safe: bool = True) -> dict[str, Any]:
    return {field: _plain(getattr(record, field), json_safe) for field in fields}


def column_to_dict(column: Any, json_safe: bool = True) -> dict[str, Any]:
    return record_to_dict(column, COLUMN_FIELDS, json_safe)


def dataset_to_dict(profile: Any) -> dict[str, Any]:
    """The whole profile as JSON-safe dicts, lists, strings, numbers and booleans."""
    result = record_to_dict(profile, DATASET_FIELDS)
    result["columns"] = [column_to_dict(column) for column in profile.columns]
    result["correlations"] = [
        record_to_dict(correlation, CORRELATION_FIELDS) for correlation in profile.correlations
    ]
    return result
