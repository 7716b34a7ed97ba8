"""quarn native core — a fast engine for exploratory data analysis."""

from collections.abc import Sequence
from typing import final

@final
class ColumnProfile:
    """Statistics of one column. Instances come from a profile's `columns`.

    The moments are those of the non-missing numbers (NaN and infinities
    count as missing) and hold at any offset or scale: a column of epoch
    microseconds or of values near 1e-12 or 1e300 gets the same digits as
    one near 1. A column with fewer than 2 values shows variance, stddev,
    skewness and kurtosis 0; with 2 values only variance and stddev; with 3
    also skewness; kurtosis needs 4. A column whose spread is below 2^-50 of
    its mean (values differing only in their last bits) shows skewness and
    kurtosis 0.
    """

    name: str
    type_str: str
    total_count: int
    null_count: int
    non_null_count: int
    null_pct: float
    unique_approx: int
    """Estimated distinct values (HyperLogLog, 2^14 registers): relative
    standard error about 0.8%, within 2.4% in 99.7% of cases, at any count;
    never more than non_null_count. Exact integers beyond 2^53 count as
    themselves, and -0 counts as 0."""
    unique_pct: float
    """unique_approx as a share of non_null_count, at most 100."""
    mean: float
    stddev: float
    """Square root of variance."""
    variance: float
    """Sample variance, divisor n - 1."""
    skewness: float
    """Adjusted Fisher-Pearson coefficient G1 (bias-corrected, as pandas)."""
    kurtosis: float
    """Sample excess kurtosis G2 (bias-corrected, 0 for a normal sample)."""
    val_min: float
    val_max: float
    range: float
    min_str_len: int
    max_str_len: int
    mean_str_len: float
    has_high_nulls: bool
    is_constant: bool
    is_high_cardinality: bool
    def __repr__(self) -> str: ...

@final
class CorrelationResult:
    """One strongly correlated pair of numeric columns (read-only)."""

    @property
    def col_a(self) -> str: ...
    @property
    def col_b(self) -> str: ...
    @property
    def r(self) -> float:
        """Pearson r over the rows where both cells are numbers, in [-1, 1].

        Only pairs of int/float columns with |r| >= 0.7 are reported; a pair
        whose column is constant over the shared rows has no r.
        """
    @property
    def direction(self) -> str: ...
    @property
    def strength(self) -> str: ...
    def __repr__(self) -> str: ...

@final
class DatasetProfile:
    """The profile of one data set: totals, columns and correlations."""

    file_name: str
    file_path: str
    num_rows: int
    num_cols: int
    num_numeric: int
    num_string: int
    overall_null_pct: float
    total_null_cells: int
    total_cells: int
    scan_time_ms: float
    is_sampled: bool
    @property
    def columns(self) -> list[ColumnProfile]: ...
    @columns.setter
    def columns(self, value: Sequence[ColumnProfile]) -> None: ...
    @property
    def correlations(self) -> list[CorrelationResult]: ...
    def __repr__(self) -> str: ...

def profile(
    path: str,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
) -> DatasetProfile:
    """Profile a CSV/Excel/JSON/Parquet file.

    Example::

        import quarn as qn
        p = qn.profile('data.csv')
        print(p.num_rows)
    """

@final
class ArrowProfiler:
    """Builds a profile from Arrow record batches given by C Data Interface address."""

    def __init__(self, file_name: str, total_rows: int) -> None: ...
    def consume_batch(self, schema_ptr: int, array_ptr: int) -> None: ...
    def finalize(self) -> DatasetProfile: ...
