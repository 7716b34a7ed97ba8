"""Statistics on demanding data (offsets far above the spread, extreme scales,
ids beyond 2^53) on both roads, against exact references.

Every double is an integer multiple of a power of two, so the references scale
the values to Python integers and compute the centred sums without rounding;
only the final ratios are rounded, once. The Arrow road runs at 1, 2, 3 and 8
batches, the CSV road with the thread count the machine gives.
"""

import math
from fractions import Fraction

import numpy as np
import pyarrow as pa
import pytest
from arrow_export import profile_table

import kevrola_core

BATCH_COUNTS = [1, 2, 3, 8]


def as_integers(values) -> tuple[list[int], int]:
    """The values as integers over one common power-of-two denominator."""
    ratios = [float(x).as_integer_ratio() for x in values]
    denominator = max(d for _, d in ratios)
    return [n * (denominator // d) for n, d in ratios], denominator


def exact_moments(values) -> dict[str, float]:
    scaled, denominator = as_integers(values)
    n = len(scaled)
    total = sum(scaled)
    # n * x_i - sum: the deviations from the mean, times n * denominator.
    deviations = [n * x - total for x in scaled]
    unit = n * denominator
    m2 = Fraction(sum(d * d for d in deviations), unit**2)
    m3 = Fraction(sum(d * d * d for d in deviations), unit**3)
    m4 = Fraction(sum(d**4 for d in deviations), unit**4)
    g1_squared = float(m3 * m3 * n / m2**3)
    g1 = math.sqrt(g1_squared) if m3 >= 0 else -math.sqrt(g1_squared)
    g2 = float(m4 * n / (m2 * m2)) - 3.0
    variance = m2 / (n - 1)
    return {
        "mean": float(Fraction(total, n * denominator)),
        "variance": float(variance) if variance < 2**1023 else math.inf,
        "spread": fraction_sqrt(variance),
        "skewness": g1 * math.sqrt(n * (n - 1)) / (n - 2),
        "kurtosis": (n - 1) / ((n - 2) * (n - 3)) * ((n + 1) * g2 + 6),
    }


def fraction_sqrt(value: Fraction) -> float:
    """The square root of a positive fraction beyond the double range."""
    shift = value.numerator.bit_length() - value.denominator.bit_length()
    shift -= shift % 2
    return math.ldexp(math.sqrt(float(value / Fraction(2) ** shift)), shift // 2)


def centred_integers(values) -> list[int]:
    """Deviations from the mean, exact, in a unit of the column's own."""
    scaled, _ = as_integers(values)
    n, total = len(scaled), sum(scaled)
    return [n * v - total for v in scaled]


def exact_r(dx: list[int], dy: list[int]) -> float:
    """Pearson r from two columns' centred_integers (the units cancel)."""
    cxy = sum(a * b for a, b in zip(dx, dy, strict=True))
    r_squared = Fraction(cxy * cxy, sum(a * a for a in dx) * sum(b * b for b in dy))
    return math.copysign(math.sqrt(float(r_squared)), cxy)


def arrow_profiles(table: pa.Table):
    for batches in BATCH_COUNTS:
        size = -(-table.num_rows // batches)
        yield f"arrow/{batches}", profile_table(table, max_chunksize=size)


def csv_profile(tmp_path, table: pa.Table):
    path = tmp_path / "hard.csv"
    columns = [table.column(name).to_numpy() for name in table.column_names]
    lines = [",".join(table.column_names)]
    lines += [",".join(map(_cell, row)) for row in zip(*columns, strict=True)]
    path.write_text("\n".join(lines) + "\n")
    return kevrola_core.profile(str(path), show_progress=False)


def _cell(value) -> str:
    if isinstance(value, float | np.floating):
        return "" if math.isnan(value) else repr(float(value))
    return str(int(value))


def every_profile(tmp_path, table: pa.Table):
    yield from arrow_profiles(table)
    yield "csv", csv_profile(tmp_path, table)


def _gamma(rng, n):
    return rng.gamma(2.0, 1.0, n)


MOMENT_CASES = {
    # name: (rows, values from a generator and a row count)
    "1e9 + N(0,1)": (100_000, lambda rng, n: 1e9 + rng.normal(0.0, 1.0, n)),
    "1e15 + U(0,1e6)": (200_003, lambda rng, n: 1e15 + rng.uniform(0.0, 1e6, n)),
    "lognormal x 1e-11": (20_000, lambda rng, n: rng.lognormal(0.0, 1.0, n) * 1e-11),
    "gamma x 1e-12": (20_000, lambda rng, n: _gamma(rng, n) * 1e-12),
    "gamma x 1e150": (20_000, lambda rng, n: _gamma(rng, n) * 1e150),
    "first value near 2e154": (20_000, lambda rng, n: 2e154 * (1.0 + _gamma(rng, n) / 100)),
    "first value near 1e300": (20_000, lambda rng, n: 1e300 * (1.0 + _gamma(rng, n) / 10)),
}


@pytest.mark.parametrize("case", MOMENT_CASES)
def test_moments_match_exact_values_on_both_roads(tmp_path, case):
    rows, make = MOMENT_CASES[case]
    values = make(np.random.default_rng(17), rows)
    exact = exact_moments(values)
    table = pa.table({"v": values})
    for road, profile in every_profile(tmp_path, table):
        column = profile.columns[0]
        where = f"{case} via {road}"
        assert column.mean == pytest.approx(
            exact["mean"], rel=1e-15, abs=1e-12 * exact["spread"]
        ), where
        if math.isinf(exact["variance"]):
            assert column.variance == math.inf, where
        else:
            assert column.variance == pytest.approx(exact["variance"], rel=1e-12), where
        assert column.stddev == pytest.approx(exact["spread"], rel=1e-12), where
        for name in ("skewness", "kurtosis"):
            got = getattr(column, name)
            assert math.isfinite(got), where
            assert got == pytest.approx(exact[name], rel=1e-9, abs=1e-12), f"{name}: {where}"


def test_correlations_match_exact_values_on_both_roads(tmp_path):
    rng = np.random.default_rng(5)
    n = 50_000
    a = 1e8 + rng.normal(0.0, 1.0, n)
    seconds = np.round(np.sort(rng.uniform(0.0, 3600.0, n)) * 1e6) / 1e6
    x = 1e8 + np.arange(n) % 100
    data = {
        "noise1": 1e9 + rng.normal(0.0, 1.0, n),
        "noise2": 1e9 + rng.normal(0.0, 1.0, n),
        "x": x,
        "y": x + 1,
        "a": a,
        "b": a + rng.normal(0.0, 1.0, n),
        "epoch": 1.7e9 + seconds,
        "load": seconds / 3600 + rng.normal(0.0, 0.15, n),
    }
    table = pa.table(data)
    names = list(data)
    centred = {name: centred_integers(values) for name, values in data.items()}
    exact = {}
    for i, first in enumerate(names):
        for second in names[i + 1 :]:
            r = exact_r(centred[first], centred[second])
            assert abs(abs(r) - 0.7) > 1e-6  # no case on the cut
            if abs(r) >= 0.7:
                exact[(first, second)] = r
    assert {("x", "y"), ("a", "b"), ("epoch", "load")} <= exact.keys()
    first_road = None
    for road, profile in every_profile(tmp_path, table):
        reported = {(c.col_a, c.col_b): c.r for c in profile.correlations}
        assert reported.keys() == exact.keys(), road
        for pair, r in exact.items():
            assert reported[pair] == pytest.approx(r, abs=1e-9), f"{pair} via {road}"
            assert -1.0 <= reported[pair] <= 1.0
        if first_road is None:
            first_road = reported
        for pair, r in first_road.items():
            assert reported[pair] == pytest.approx(r, abs=1e-12), f"{pair} via {road}"


def test_int64_ids_beyond_double_precision_count_on_both_roads(tmp_path):
    n = 1_000_000
    ids = 10**18 + np.arange(n, dtype=np.int64)
    table = pa.table({"id": ids, "small": np.arange(n, dtype=np.int64) % 1000})
    estimates = {}
    for road, profile in every_profile(tmp_path, table):
        column = profile.columns[0]
        assert column.type_str == "int", road
        assert column.unique_approx == pytest.approx(n, rel=0.025), road
        assert column.unique_pct <= 100.0, road
        estimates[road] = (column.unique_approx, profile.columns[1].unique_approx)
    # The same integers hash alike on both roads, so the sketches agree exactly.
    assert len(set(estimates.values())) == 1, estimates
