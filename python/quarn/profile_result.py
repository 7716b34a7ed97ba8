"""`Profile`: what `quarn.profile` returns.

A profile holds the statistics of every column and the strongly correlated
pairs as plain Python records, the run's mergeable native state when the
engine produced it, and what the run measured. The methods turn it into
things people use: plain dicts and JSON, a columns table for pandas or
polars, a terminal report and an HTML report.
"""

import json
import os
from collections.abc import Sequence
from typing import Any

from quarn._optional import require
from quarn.column_records import ColumnRecords
from quarn.duplicate_examples import engine_examples
from quarn.records import (
    ALL_COLUMN_FIELDS,
    DATASET_FIELDS,
    DEFAULT_CORRELATION_THRESHOLD,
    ColumnStats,
    CorrelationStats,
    column_from,
    column_to_dict,
    correlation_from,
    correlations_from_matrix,
    dataset_to_dict,
    matrix_to_dict,
    validated_correlation_threshold,
)


class _NotRead:
    """The engine's correlation matrix before it is first asked for."""


_NOT_READ = _NotRead()


class Profile:
    """The profile of one data set.

    `columns` holds one record per column (for a profile from the engine,
    each is built when first read), `correlations` the numeric pairs
    with |r| >= `correlation_threshold` (0.7 unless set), strongest first;
    `correlation_matrix()` has every pair's r where the engine kept the pair
    sums (None for kevrola_core records and for saved files without them).
    `alerts` lists what deserves a look (quarn/alerts.py), `sample_rows` the
    first records of the source and a few from further on, as text (None
    where none were read). `rows_in_source` is the row
    count of the whole source when it is known (an estimate for a sampled CSV
    file, see `rows_in_source_estimated`), None otherwise; counts in a sampled
    profile are those of the rows profiled, never scaled up. `run_report`
    says how the run went (threads, timings) where the engine measured it.
    For a CSV file, `dialect` says how it was read (delimiter, quote,
    encoding, header, decimal mark), kept by saving and by merges of parts
    read alike (None otherwise), and `ragged_rows` counts the records with
    too few or too many fields and gives the lines of the first ones.
    """

    __slots__ = (
        "_correlation_threshold",
        "_correlations",
        "_duplicate_locators",
        "_listed",
        "_matrix",
        "_state",
        "columns",
        "complete_rows",
        "dialect",
        "duplicate_rows",
        "file_name",
        "file_path",
        "is_sampled",
        "missing_patterns",
        "num_cols",
        "num_numeric",
        "num_rows",
        "num_string",
        "overall_null_pct",
        "ragged_rows",
        "rows_in_source",
        "rows_in_source_estimated",
        "run_report",
        "sample_rows",
        "scan_time_ms",
        "total_cells",
        "total_null_cells",
    )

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

    def __init__(self, source: Any) -> None:
        """Builds a profile from the engine's state, a profile dict or a native record.

        `source` is a `quarn._engine.ProfileState`, a dict shaped like
        `to_dict()`'s result, or a `kevrola_core.DatasetProfile`.
        """
        state = source if hasattr(source, "assemble") else None
        # From the engine: its totals and correlations now, each column's
        # record when the column is first read (column_records.py).
        record: Any = state.summary() if state is not None else source
        read = record.__getitem__ if isinstance(record, dict) else record.__getattribute__
        for field in DATASET_FIELDS:
            object.__setattr__(self, field, read(field))
        self.columns: Sequence[ColumnStats] = (
            ColumnRecords(state)
            if state is not None
            else [column_from(column) for column in read("columns")]
        )
        self._correlations = [correlation_from(pair) for pair in read("correlations")]
        self._state = state
        # Every numeric pair's r, when the source has it: the engine's pair
        # sums, or the "correlation_matrix" of a profile dict.
        # (Read from the engine on first use: a wide table's matrix is large.)
        self._matrix: dict[str, Any] | _NotRead | None = _NOT_READ
        if state is None:
            self._matrix = record.get("correlation_matrix") if isinstance(record, dict) else None
        threshold = DEFAULT_CORRELATION_THRESHOLD
        if isinstance(record, dict) and record.get("correlation_threshold") is not None:
            threshold = record["correlation_threshold"]
        self._correlation_threshold = validated_correlation_threshold(threshold)
        self._listed: list[CorrelationStats] | None = None
        self.sample_rows: dict[str, Any] | None = (
            record.get("sample_rows") if isinstance(record, dict) else None
        )
        self.rows_in_source: int | None = state.source_rows if state is not None else None
        self.rows_in_source_estimated = bool(state.source_rows_estimated) if state else False
        self.run_report: dict[str, Any] = dict(state.report) if state is not None else {}
        # How a CSV file was read and which of its records had a wrong field
        # count; None for other sources.
        if state is not None:
            self.dialect: dict[str, Any] | None = state.dialect
            self.ragged_rows: dict[str, Any] | None = state.ragged_rows
        elif isinstance(record, dict):
            self.dialect = record.get("dialect")
            self.ragged_rows = record.get("ragged_rows")
        else:
            self.dialect = None
            self.ragged_rows = None
        # Whole-record findings: rows equal to an earlier one, and which
        # columns go missing together. None where the source did not count
        # them (kevrola_core records, minimal runs, older saved profiles).
        self.duplicate_rows: dict[str, Any] | None = None
        self.missing_patterns: list[dict[str, Any]] | None = None
        self.complete_rows: int | None = None
        # Where the engine found the records of duplicate_rows["examples"]
        # (a CSV byte offset, an Arrow row index), for the run that made this
        # profile to read them back (duplicate_examples.py); never shown.
        self._duplicate_locators: list[Any] = []
        if state is not None:
            self.duplicate_rows, self._duplicate_locators = engine_examples(state.duplicate_rows)
            patterns = state.missing_patterns
            if patterns is not None:
                self.missing_patterns = patterns["patterns"]
                self.complete_rows = patterns["complete_rows"]
        elif isinstance(record, dict):
            self.duplicate_rows = record.get("duplicate_rows")
            self.missing_patterns = record.get("missing_patterns")
            self.complete_rows = record.get("complete_rows")

    def _pair_matrix(self) -> dict[str, Any] | None:
        if isinstance(self._matrix, _NotRead):
            self._matrix = self._state.correlation_matrix() if self._state is not None else None
        return self._matrix

    @property
    def correlations(self) -> list[CorrelationStats]:
        """The pairs with |r| >= `correlation_threshold`, strongest first."""
        if self._listed is None:
            matrix = self._pair_matrix()
            if matrix is not None:
                self._listed = correlations_from_matrix(matrix, self._correlation_threshold)
            else:
                # Without a matrix only the pairs the source listed are known:
                # a threshold below theirs cannot add pairs.
                self._listed = [
                    pair
                    for pair in self._correlations
                    if pair.r == pair.r and abs(pair.r) >= self._correlation_threshold
                ]
        return self._listed

    @property
    def correlation_threshold(self) -> float:
        """The |r| from which a pair is listed in `correlations` (default 0.7)."""
        return self._correlation_threshold

    @correlation_threshold.setter
    def correlation_threshold(self, threshold: float) -> None:
        self._correlation_threshold = validated_correlation_threshold(threshold)
        self._listed = None

    def correlation_matrix(self) -> Any:
        """Every int/float column pair's Pearson r as a pandas DataFrame.

        Rows and columns are the numeric columns in source order; NaN where a
        pair has fewer than two shared rows or a column has no spread over
        them. None when the profile has no pair sums (kevrola_core records,
        a saved profile without them, a table too wide for correlations).
        """
        matrix = self._pair_matrix()
        if matrix is None:
            return None
        pandas = require("pandas", "Profile.correlation_matrix()")
        names = list(matrix["columns"])
        rows = [[float("nan") if r is None else r for r in row] for row in matrix["r"]]
        return pandas.DataFrame(rows, index=names, columns=names, dtype=float)

    @property
    def alerts(self) -> list[dict[str, Any]]:
        """What deserves a look, as {"column", "kind", "message", "value"} (quarn/alerts.py)."""
        alerts: list[dict[str, Any]] = self.to_dict()["alerts"]
        return alerts

    @property
    def source_count(self) -> int:
        """How many profiled sources (files, partitions) were merged into this profile."""
        return int(self._state.source_count) if self._state is not None else 1

    def to_bytes(self) -> bytes:
        """The whole mergeable state as bytes (docs/profile-format.md); see `from_bytes`."""
        from quarn.saved_profiles import state_of

        return state_of(self, "save").to_bytes()

    @classmethod
    def from_bytes(cls, data: bytes | bytearray | memoryview) -> "Profile":
        """The profile whose `to_bytes()` gave `data`; ValueError if damaged or foreign."""
        from quarn.saved_profiles import profile_from_bytes

        return profile_from_bytes(data)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Saves the profile to `path` (by convention `.qprof`); `quarn.load` reads it back."""
        from quarn.saved_profiles import save

        save(self, path)

    def merge(self, other: "Profile", *, on_mismatch: str = "error") -> "Profile":
        """The profile of this profile's rows followed by `other`'s (see `quarn.merge`)."""
        from quarn.saved_profiles import merge

        return merge([self, other], on_mismatch=on_mismatch)

    def __reduce__(self) -> tuple[Any, tuple[bytes]]:
        # Pickles travel as the saved bytes, so they are checked on the way in.
        return (Profile.from_bytes, (self.to_bytes(),))

    def __repr__(self) -> str:
        return f"<DatasetProfile '{self.file_name}' {self.num_rows} rows x {self.num_cols} cols>"

    def __str__(self) -> str:
        from quarn.text_report import render_text

        return render_text(self.to_dict())

    def to_dict(self) -> dict[str, Any]:
        """Plain dicts and lists, safe for `json.dumps` (non-finite numbers become None)."""
        result = dataset_to_dict(self)
        result["rows_in_source"] = self.rows_in_source
        result["rows_in_source_estimated"] = self.rows_in_source_estimated
        result["dialect"] = self.dialect
        result["ragged_rows"] = self.ragged_rows
        result["correlation_threshold"] = self._correlation_threshold
        result["correlation_matrix"] = matrix_to_dict(self._pair_matrix())
        result["sample_rows"] = self.sample_rows
        result["duplicate_rows"] = self.duplicate_rows
        result["missing_patterns"] = self.missing_patterns
        result["complete_rows"] = self.complete_rows
        from quarn.alerts import compute_alerts

        result["alerts"] = compute_alerts(result)
        return result

    def to_json(self, indent: int | None = 2) -> str:
        from quarn.terminal_text import json_for_terminals

        # Often printed to a terminal: a name's control characters and
        # bidirectional overrides stay escaped (same JSON value).
        text = json.dumps(self.to_dict(), indent=indent, ensure_ascii=False, allow_nan=False)
        return json_for_terminals(text)

    def _column_rows(self) -> dict[str, list[Any]]:
        rows = [column_to_dict(column, json_safe=False) for column in self.columns]
        return {field: [row[field] for row in rows] for field in ALL_COLUMN_FIELDS}

    def to_pandas(self) -> Any:
        """The columns table as a pandas DataFrame, one row per column."""
        pandas = require("pandas", "Profile.to_pandas()")
        return pandas.DataFrame(self._column_rows(), columns=list(ALL_COLUMN_FIELDS))

    def to_polars(self) -> Any:
        """The columns table as a polars DataFrame, one row per column."""
        polars = require("polars", "Profile.to_polars()")
        # A field that holds numbers for some columns and texts for others
        # (a date column's extremes and quantiles, the top values of a text
        # column beside a number column's) becomes a String column, as
        # polars' own supertype rule has it; fields of one kind keep theirs.
        return polars.DataFrame(self._column_rows(), strict=False)

    def to_html(self, path: str | os.PathLike[str] | None = None) -> str:
        """A self-contained HTML report; also written to `path` when given."""
        from quarn.html_report import render_html

        document = render_html(self.to_dict())
        if path is not None:
            with open(path, "w", encoding="utf-8") as out:
                out.write(document)
        return document

    def _repr_html_(self) -> str:
        from quarn.html_report import render_summary

        return render_summary(self.to_dict())

    def print_report(self, console: Any = None) -> None:
        """Prints the terminal report: with rich on a terminal, else plain text."""
        from quarn.text_report import print_report

        print_report(self.to_dict(), console)
