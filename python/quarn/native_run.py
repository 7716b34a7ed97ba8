"""Runs a native CSV scan on a worker thread so the caller stays responsive.

The engine releases the interpreter lock while it scans, so the calling
thread is free: it polls the run's progress for the display and, on Ctrl-C
(KeyboardInterrupt), asks the run to stop and waits for its threads to
finish and close their files before re-raising. The scan checks for a
cancellation every few thousand records, so the wait is short.
"""

import threading
from collections.abc import Callable
from typing import Any

from quarn._engine import CsvRun, ProfileState

# How often the caller looks at the run: the bound on how late a Ctrl-C is
# noticed and how often the progress display moves.
POLL_SECONDS = 0.05


def run_csv(run: CsvRun, on_progress: Callable[[int, int], None] | None = None) -> ProfileState:
    """Runs `run` to the end and returns its state; re-raises what the scan raised."""
    outcome: dict[str, Any] = {}

    def scan() -> None:
        try:
            outcome["state"] = run.run()
        except BaseException as error:  # handed to the caller's thread below
            outcome["error"] = error

    worker = threading.Thread(target=scan, name="quarn-scan", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(POLL_SECONDS)
            if on_progress is not None:
                on_progress(*run.progress())
    except BaseException:
        run.cancel()
        worker.join()
        raise
    if "error" in outcome:
        raise outcome["error"]
    state: ProfileState = outcome["state"]
    return state
