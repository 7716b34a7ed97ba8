"""Short human-readable texts shared by the terminal and HTML reports.

They take the dict form of a profile (`Profile.to_dict()`), where a statistic
that overflowed is None.
"""

from typing import Any

from quarn.records import NUMERIC_TYPES, TEXT_TYPES

FLAG_WORDS = (
    ("has_high_nulls", "nulls", "more than 20% of the cells are missing"),
    ("is_constant", "const", "fewer than two distinct values (constant)"),
    ("is_high_cardinality", "unique", "more than 90% of the values are distinct"),
)


def format_number(value: float | None) -> str:
    """One number format for every report.

    Magnitudes from 1,000 up to 10^15 are whole numbers with thousands
    separators (1,573,612), smaller ones keep four significant digits (123.5,
    0.001234); only the extremes, below 10^-4 or from 10^15 up, take an
    exponent (1.23e-07). So a column's mean, quartiles and extremes read
    alike, never 1.57e+06 beside 106475.
    """
    if value is None:
        return "n/a"
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "inf" if value > 0 else "-inf"
    if value == 0:
        return "0"
    magnitude = abs(value)
    if magnitude >= 1e15 or magnitude < 1e-4:
        return f"{value:.3g}"
    if magnitude >= 1000:
        return f"{value:,.0f}"
    text = f"{value:.4g}"
    return text if "e" not in text else f"{value:.0f}"


def format_count(value: int) -> str:
    """An exact count with thousands separators: 1,404,322."""
    return f"{value:,}"


def format_pct(value: float | None) -> str:
    return "n/a" if value is None else f"{value:.1f}%"


def column_summary(column: dict[str, Any]) -> str:
    """Mean and standard deviation for numbers, byte lengths for text."""
    if column["non_null_count"] <= 0:
        return "all missing"
    if column["type_str"] in NUMERIC_TYPES:
        return f"mean {format_number(column['mean'])} sd {format_number(column['stddev'])}"
    if column["type_str"] == "str" or (column["type_str"] in TEXT_TYPES and column["max_str_len"]):
        return (
            f"len {column['min_str_len']}-{column['max_str_len']}"
            f" avg {format_number(column['mean_str_len'])}"
        )
    return ""


def column_flags(column: dict[str, Any]) -> list[str]:
    return [word for field, word, _ in FLAG_WORDS if column[field]]


def flag_explanation(word: str) -> str:
    return next(text for _, flag, text in FLAG_WORDS if flag == word)


def correlation_label(correlation: dict[str, Any]) -> str:
    return f"{correlation['strength'].replace('_', ' ')} {correlation['direction']}"


def dataset_summary(profile: dict[str, Any]) -> str:
    text = (
        f"{format_count(profile['num_rows'])} rows x {profile['num_cols']} columns"
        f" ({profile['num_numeric']} numeric, {profile['num_string']} text)"
        f" | {format_pct(profile['overall_null_pct'])} missing"
    )
    if profile["scan_time_ms"]:
        text += f" | {format_number(profile['scan_time_ms'])} ms"
    if profile["is_sampled"]:
        text += " | sampled"
    return text


def format_value(value: Any) -> str:
    """A quantile, extreme or frequent value: numbers shortened, texts and dates as they are."""
    if value is None:
        return "n/a"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return format_number(value)
    return str(value)


def quartile_summary(column: dict[str, Any]) -> str:
    """Min, quartiles and max of a column with quantiles; empty otherwise."""
    quantiles = column.get("quantiles")
    if not quantiles:
        return ""
    return (
        f"min {format_value(column['first'])}  q1 {format_value(quantiles['p25'])}"
        f"  median {format_value(quantiles['p50'])}  q3 {format_value(quantiles['p75'])}"
        f"  max {format_value(column['last'])}"
    )


def top_values_summary(column: dict[str, Any], limit: int = 3) -> str:
    """The most frequent values with their shares, most frequent first."""
    top = column.get("top_values") or []
    if top and top[0]["count"] <= 1:
        return ""  # every value seen once: none is more frequent
    return ", ".join(
        f"{format_value(entry['value'])} ({format_pct(entry['share'] * 100.0)})"
        for entry in top[:limit]
    )
