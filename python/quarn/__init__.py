"""quarn: fast single-pass data profiling for exploratory data analysis."""

from kevrola_core import ColumnProfile, CorrelationResult, DatasetProfile

__all__ = ["ColumnProfile", "CorrelationResult", "DatasetProfile"]
