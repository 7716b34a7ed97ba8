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
    """Four significant digits, no exponent for everyday magnitudes."""
    if value is None:
        return "n/a"
    if value == 0:
        return "0"
    magnitude = abs(value)
    if 1e-3 <= magnitude < 1e6:
        text = f"{value:.4g}"
        return text if "e" not in text else f"{value:.0f}"
    return f"{value:.3g}"


def format_count(value: int) -> str:
    """Thousands separators below a million, then one decimal and a suffix."""
    for divisor, suffix in ((10**12, "T"), (10**9, "G"), (10**6, "M")):
        if abs(value) >= divisor:
            return f"{value / divisor:.1f}{suffix}"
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
    return ", ".join(
        f"{format_value(entry['value'])} ({format_pct(entry['share'] * 100.0)})"
        for entry in top[:limit]
    )
