"""quarn: fast single-pass data profiling for exploratory data analysis.

import quarn
p = quarn.profile("data.csv")     # or Parquet, Arrow, JSON lines, Excel, a DataFrame
print(p)                          # a report that fits the terminal
p.to_html("report.html")          # a self-contained HTML report
p.save("today.qprof")             # quarn.load / quarn.merge bring saved profiles together
"""

from kevrola_core import ArrowProfiler, ColumnProfile, CorrelationResult, DatasetProfile
from quarn.profile_result import Profile
from quarn.profiling import profile
from quarn.saved_profiles import load, merge

__version__ = "0.1.0"
__all__ = [
    "ArrowProfiler",
    "ColumnProfile",
    "CorrelationResult",
    "DatasetProfile",
    "Profile",
    "__version__",
    "load",
    "merge",
    "profile",
]
