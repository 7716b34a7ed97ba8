"""Progress display for sources that arrive in batches, on standard error."""

import sys
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any, TextIO

from quarn.terminal_text import visible


def _ignore(rows: int) -> None:
    del rows


@contextmanager
def batch_progress(
    label: str, total_rows: int | None, enabled: bool, console: Any = None
) -> Iterator[Callable[[int], None]]:
    """Yields a function to call with each batch's row count.

    With rich installed the display is a live bar (a spinner and a row count
    when the total is unknown) that disappears when done; without it, a single
    line rewritten in place. `console` is a rich Console to draw on.
    """
    if not enabled:
        yield _ignore
        return
    # The label holds a file name, which may hold anything (terminal_text.py);
    # rich must not read it as markup either.
    label = visible(label)
    try:
        from rich.console import Console
        from rich.progress import (
            BarColumn,
            MofNCompleteColumn,
            Progress,
            SpinnerColumn,
            TextColumn,
            TimeElapsedColumn,
        )
    except ImportError:
        with _line_progress(label, sys.stderr) as advance:
            yield advance
        return
    columns = [SpinnerColumn(), TextColumn("{task.description}", markup=False)]
    if total_rows:
        columns += [BarColumn(), MofNCompleteColumn()]
    else:
        columns.append(TextColumn("{task.completed:,} rows"))
    columns.append(TimeElapsedColumn())
    with Progress(*columns, console=console or Console(stderr=True), transient=True) as progress:
        task = progress.add_task(label, total=total_rows or None)
        yield lambda rows: progress.advance(task, rows)


@contextmanager
def _line_progress(label: str, stream: TextIO) -> Iterator[Callable[[int], None]]:
    seen = 0

    def advance(rows: int) -> None:
        nonlocal seen
        seen += rows
        stream.write(f"\r{label}: {seen:,} rows")
        stream.flush()

    try:
        yield advance
    finally:
        if seen:
            stream.write("\n")
