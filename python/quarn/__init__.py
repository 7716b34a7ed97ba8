"""quarn: fast single-pass data profiling for exploratory data analysis.

import quarn
p = quarn.profile("data.csv")     # or Parquet, Arrow, JSON lines, Excel, a DataFrame
print(p)                          # a report that fits the terminal
p.to_html("report.html")          # a self-contained HTML report
"""

from kevrola_core import ArrowProfiler, ColumnProfile, CorrelationResult, DatasetProfile
from quarn.profile_result import Profile
from quarn.profiling import profile

__version__ = "0.1.0"
__all__ = [
    "ArrowProfiler",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "Profile",
    "__version__",
    "profile",
]
