"""Progress displays on standard error: rows for batch sources, bytes for CSV files."""

import sys
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any, TextIO

from quarn.terminal_text import visible


def _ignore(*amounts: int) -> None:
    del amounts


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
def byte_progress(
    label: str, enabled: bool, console: Any = None
) -> Iterator[Callable[[int, int], None]]:
    """Yields a function to call with (bytes done, bytes in all) as a file is scanned.

    The display shows the bytes done, the rate and the time left: a rich bar
    when rich is installed, else one line rewritten in place.
    """
    if not enabled:
        yield _ignore
        return
    # As for batch_progress: a file name is shown, never interpreted.
    label = visible(label)
    try:
        from rich.console import Console
        from rich.progress import (
            BarColumn,
            DownloadColumn,
            Progress,
            TextColumn,
            TimeRemainingColumn,
            TransferSpeedColumn,
        )
    except ImportError:
        with _line_byte_progress(label, sys.stderr) as update:
            yield update
        return
    columns = [
        TextColumn("{task.description}", markup=False),
        BarColumn(),
        DownloadColumn(),
        TransferSpeedColumn(),
        TimeRemainingColumn(),
    ]
    with Progress(*columns, console=console or Console(stderr=True), transient=True) as progress:
        task = progress.add_task(label, total=None)

        def update(done: int, total: int) -> None:
            progress.update(task, completed=done, total=total or None)

        yield update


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


@contextmanager
def _line_byte_progress(label: str, stream: TextIO) -> Iterator[Callable[[int, int], None]]:
    started = time.monotonic()
    shown = False

    def update(done: int, total: int) -> None:
        nonlocal shown
        elapsed = max(time.monotonic() - started, 1e-9)
        rate = done / elapsed
        line = f"\r{label}: {done / 1e6:,.0f} of {total / 1e6:,.0f} MB, {rate / 1e6:,.0f} MB/s"
        if rate > 0 and total > done:
            line += f", {(total - done) / rate:,.0f} s left"
        stream.write(line)
        stream.flush()
        shown = True

    try:
        yield update
    finally:
        if shown:
            stream.write("\n")
