"""Rank error of Apache DataSketches' KLL sketch, measured as shape_bench does.

A reference for quarn's quantile sketch (core/stats/quantile_sketch.hpp): 30
runs of one million lognormal(0, 2) values, the largest normalised rank
error over the quantiles 0.001..0.999 in each run, reported as median and
worst. Needs `datasketches` (requirements/dev.txt). Not a test.

    .venv/bin/python bench/quantile_error_reference.py
"""

import numpy as np
from datasketches import kll_doubles_sketch

RUNS = 30
VALUES = 1_000_000


def max_rank_error(sketch: kll_doubles_sketch, ordered: np.ndarray) -> float:
    qs = np.arange(1, 1000) / 1000.0
    answers = np.array([sketch.get_quantile(q) for q in qs])
    lo = np.searchsorted(ordered, answers, side="left") / ordered.size
    hi = np.searchsorted(ordered, answers, side="right") / ordered.size
    return float(np.max(np.maximum(lo - qs, np.maximum(qs - hi, 0.0))))


def main() -> None:
    rng = np.random.default_rng(42)
    for k in (200, 300):
        errors = []
        for _ in range(RUNS):
            values = rng.lognormal(0.0, 2.0, VALUES)
            sketch = kll_doubles_sketch(k)
            sketch.update(values)
            errors.append(100 * max_rank_error(sketch, np.sort(values)))
        errors.sort()
        print(
            f"DataSketches KLL k={k}, {RUNS} runs of 1M lognormal values: "
            f"median {errors[RUNS // 2]:.3f}%, worst {errors[-1]:.3f}%"
        )


if __name__ == "__main__":
    main()
