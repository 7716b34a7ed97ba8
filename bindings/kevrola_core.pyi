"""quarn native core — a fast engine for exploratory data analysis."""

from collections.abc import Sequence
from typing import final

@final
class ColumnProfile:
    """Statistics of one column. Instances come from a profile's `columns`."""

    name: str
    type_str: str
    total_count: int
    null_count: int
    non_null_count: int
    null_pct: float
    unique_approx: int
    unique_pct: float
    mean: float
    stddev: float
    variance: float
    skewness: float
    kurtosis: float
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
    def r(self) -> float: ...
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
