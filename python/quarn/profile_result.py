"""`Profile`: what `quarn.profile` returns, a view over the native profile.

Every field of the native `DatasetProfile` reads (and writes) through
unchanged; the additions turn the profile into things people use: plain dicts
and JSON, a columns table for pandas or polars, a terminal report and an HTML
report.
"""

import json
import os
from typing import Any, overload

import kevrola_core
from quarn._optional import require
from quarn.records import COLUMN_FIELDS, column_to_dict, dataset_to_dict


class _NativeField[T]:
    """A `Profile` attribute that reads and writes the native profile's field."""

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    @overload
    def __get__(self, profile: None, owner: type) -> "_NativeField[T]": ...
    @overload
    def __get__(self, profile: "Profile", owner: type) -> T: ...
    def __get__(self, profile: "Profile | None", owner: type) -> "T | _NativeField[T]":
        if profile is None:
            return self
        value: T = getattr(profile.native, self.name)
        return value

    def __set__(self, profile: "Profile", value: T) -> None:
        setattr(profile.native, self.name, value)


class Profile:
    """The profile of one data set.

    The native `DatasetProfile` is `native`; its fields are attributes here
    too. `columns` holds one `ColumnProfile` per column and `correlations` the
    strongly correlated numeric pairs, strongest first.
    """

    __slots__ = ("native",)

    file_name = _NativeField[str]()
    file_path = _NativeField[str]()
    num_rows = _NativeField[int]()
    num_cols = _NativeField[int]()
    num_numeric = _NativeField[int]()
    num_string = _NativeField[int]()
    overall_null_pct = _NativeField[float]()
    total_null_cells = _NativeField[int]()
    total_cells = _NativeField[int]()
    scan_time_ms = _NativeField[float]()
    is_sampled = _NativeField[bool]()
    columns = _NativeField[list[kevrola_core.ColumnProfile]]()

    def __init__(self, native: kevrola_core.DatasetProfile) -> None:
        self.native = native

    @property
    def correlations(self) -> list[kevrola_core.CorrelationResult]:
        return self.native.correlations

    def __repr__(self) -> str:
        return repr(self.native)

    def __str__(self) -> str:
        from quarn.text_report import render_text

        return render_text(self.to_dict())

    def to_dict(self) -> dict[str, Any]:
        """Plain dicts and lists, safe for `json.dumps` (non-finite numbers become None)."""
        return dataset_to_dict(self.native)

    def to_json(self, indent: int | None = 2) -> str:
        from quarn.terminal_text import json_for_terminals

        # Often printed to a terminal: a name's control characters and
        # bidirectional overrides stay escaped (same JSON value).
        text = json.dumps(self.to_dict(), indent=indent, ensure_ascii=False, allow_nan=False)
        return json_for_terminals(text)

    def _column_rows(self) -> dict[str, list[Any]]:
        rows = [column_to_dict(column, json_safe=False) for column in self.native.columns]
        return {field: [row[field] for row in rows] for field in COLUMN_FIELDS}

    def to_pandas(self) -> Any:
        """The columns table as a pandas DataFrame, one row per column."""
        pandas = require("pandas", "Profile.to_pandas()")
        return pandas.DataFrame(self._column_rows(), columns=list(COLUMN_FIELDS))

    def to_polars(self) -> Any:
        """The columns table as a polars DataFrame, one row per column."""
        polars = require("polars", "Profile.to_polars()")
        return polars.DataFrame(self._column_rows())

    def to_html(self, path: str | os.PathLike[str] | None = None) -> str:
        """A self-contained HTML report; also written to `path` when given."""
        from quarn.html_report import render_html

        document = render_html(self.to_dict())
        if path is not None:
            with open(path, "w", encoding="utf-8") as out:
                out.write(document)
        return document

    def _repr_html_(self) -> str:
        from quarn.html_report import render_html

        return render_html(self.to_dict(), fragment=True)

    def print_report(self, console: Any = None) -> None:
        """Prints the terminal report: with rich on a terminal, else plain text."""
        from quarn.text_report import print_report

        print_report(self.to_dict(), console)
