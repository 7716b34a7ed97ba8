"""Alerts: each rule fires on a small table that shows it and stays quiet on a near miss."""

import datetime
import json
import math

import pyarrow as pa
import pytest

import quarn
from quarn.alerts import ALERT_KINDS, compute_alerts

N = 200


def _spread(n, scale=1.0):
    """Values without a dominant one, a skew or a zero."""
    return [scale * (1.0 + (i * 7919 % 97) / 10.0) for i in range(n)]


def _dates(first_year):
    return pa.array([datetime.date(first_year + i % 50, 1 + i % 12, 1) for i in range(N)])


# kind: (column that must carry it, table that shows it, table that must not)
CASES = {
    "constant": ("c", {"c": [5] * N}, {"c": [5] * (N - 1) + [6]}),
    "many_missing": (
        "m",
        {"m": [None] * (N // 4) + _spread(N - N // 4)},
        {"m": [None] * (N // 10) + _spread(N - N // 10)},
    ),
    "unique": (
        "u",
        {"u": [f"code-{i}" for i in range(N)]},
        {"u": [f"code-{i}" for i in range(N - 1)] + ["code-0"]},
    ),
    "high_cardinality": (
        "h",
        {"h": [f"city number {i % 100}" for i in range(N)]},
        {"h": [f"city number {i % 20}" for i in range(N)]},
    ),
    "imbalanced": (
        "b",
        {"b": ["yes"] * (N - 10) + ["no"] * 10},
        {"b": ["yes"] * (N // 2) + ["no"] * (N // 2)},
    ),
    "many_zeros": (
        "z",
        {"z": [0.0] * (N // 5) + _spread(N - N // 5)},
        {"z": [0.0] * (N // 20) + _spread(N - N // 20)},
    ),
    "skewed": ("s", {"s": [*(1.0 + (i % 3) for i in range(999)), 1e9]}, {"s": _spread(1000)}),
    "infinite": ("f", {"f": [*_spread(N - 1), math.inf]}, {"f": _spread(N)}),
    "id_like": ("i", {"i": list(range(1000, 1000 + N))}, {"i": [i % 40 for i in range(N)]}),
    "implausible_date": ("d", {"d": _dates(1850)}, {"d": _dates(1950)}),
    "correlated": (
        "x",
        {"x": _spread(N), "y": [2.0 * v + (i % 2) * 0.01 for i, v in enumerate(_spread(N))]},
        {"x": _spread(N), "y": [float(i % 13) for i in range(N)]},
    ),
}


def _kinds_of(profile, column):
    return {alert["kind"] for alert in profile.alerts if alert["column"] == column}


@pytest.mark.parametrize("kind", sorted(CASES))
def test_each_alert_fires_on_its_case_and_not_on_the_near_miss(kind):
    column, shows, misses = CASES[kind]
    fired = quarn.profile(pa.table(shows), name="shows")
    quiet = quarn.profile(pa.table(misses), name="misses")
    assert kind in _kinds_of(fired, column), fired.alerts
    assert kind not in _kinds_of(quiet, column), quiet.alerts
    alert = next(a for a in fired.alerts if a["kind"] == kind and a["column"] == column)
    assert alert["message"] and alert["value"] is not None


def test_mixed_types_from_a_csv_column_of_numbers_and_words(tmp_path):
    mixed = tmp_path / "mixed.csv"
    mixed.write_text("n\n" + "".join(f"{i}\n" for i in range(50)) + "n/a value\n" + "7\n")
    clean = tmp_path / "clean.csv"
    clean.write_text("n\n" + "".join(f"{i}\n" for i in range(52)))
    assert "mixed_types" in _kinds_of(quarn.profile(str(mixed)), "n")
    assert "mixed_types" not in _kinds_of(quarn.profile(str(clean)), "n")


def test_dates_far_in_the_future_and_the_rules_use_today():
    far = {
        "d": pa.array(
            [datetime.date(2020 + i % 5, 1, 1) for i in range(N)] + [datetime.date(2090, 1, 1)]
        )
    }
    result = quarn.profile(pa.table(far)).to_dict()
    now = datetime.date(2026, 6, 1)
    assert [a["value"] for a in compute_alerts(result, now) if a["kind"] == "implausible_date"] == [
        2090
    ]
    assert not any(
        a["kind"] == "implausible_date" for a in compute_alerts(result, datetime.date(2085, 1, 1))
    )


def test_duplicate_rows_alert_comes_from_the_count_when_the_profile_has_one():
    # 97 distinct values in N rows: every later repeat is a duplicate row.
    result = quarn.profile(pa.table({"a": _spread(N)})).to_dict()
    (alert,) = [a for a in compute_alerts(result) if a["kind"] == "duplicate_rows"]
    assert alert["value"] == N - 97
    result["duplicate_rows"] = None
    assert not any(a["kind"] == "duplicate_rows" for a in compute_alerts(result))
    result["duplicate_rows"] = {"count": 21, "estimated": False, "error": 0}
    (alert,) = [a for a in compute_alerts(result) if a["kind"] == "duplicate_rows"]
    assert alert["column"] is None and alert["value"] == 21
    assert alert["message"].startswith("21 duplicate rows")
    # An estimate is said to be one, and one within its error proves nothing.
    result["duplicate_rows"] = {"count": 21, "estimated": True, "error": 5}
    (alert,) = [a for a in compute_alerts(result) if a["kind"] == "duplicate_rows"]
    assert alert["message"].startswith("about 21 duplicate rows")
    result["duplicate_rows"] = {"count": 4, "estimated": True, "error": 5}
    assert not any(a["kind"] == "duplicate_rows" for a in compute_alerts(result))


def test_alerts_sit_in_the_dict_and_json_and_use_known_kinds():
    single = {kind: case[1][case[0]] for kind, case in CASES.items() if len(case[1]) == 1}
    table = pa.table({kind: cells for kind, cells in single.items() if len(cells) == N})
    result = quarn.profile(table, name="all at once")
    as_dict = result.to_dict()
    assert as_dict["alerts"] == result.alerts
    assert json.loads(result.to_json())["alerts"] == as_dict["alerts"]
    assert {alert["kind"] for alert in result.alerts} <= set(ALERT_KINDS)
    assert all(set(alert) == {"column", "kind", "message", "value"} for alert in result.alerts)
    # The same rules on a profile read back from its dict.
    assert quarn.Profile(as_dict).alerts == result.alerts


def test_unique_is_not_claimed_from_the_distinct_estimate_alone():
    # 3,000 floats with 20 repeats: the estimate (within about 1%) may read
    # "all distinct"; without frequent values to prove it, no claim is made.
    values = [float(i) * 1.001 for i in range(2980)] + [float(i) * 1.001 for i in range(20)]
    result = quarn.profile(pa.table({"v": values}))
    assert result.columns[0].unique_approx >= 0.99 * 3000
    assert "unique" not in _kinds_of(result, "v")
