"""Keeps the native core's informational lines off standard output.

The native CSV reader prints a timing line with C's printf, straight to file
descriptor 1. A command whose standard output is data (JSON, a report) moves
those lines to standard error for the duration of the call. C buffers stdout
when it is not a terminal, so its buffers are flushed before the descriptor
is swapped back; otherwise the line would surface later, in the data.
"""

import ctypes
import os
import sys
from collections.abc import Iterator
from contextlib import contextmanager


def _flush_c_streams() -> None:
    ctypes.CDLL(None).fflush(None)


@contextmanager
def native_stdout_to_stderr() -> Iterator[None]:
    sys.stdout.flush()
    _flush_c_streams()
    saved = os.dup(1)
    try:
        os.dup2(2, 1)
        yield
    finally:
        _flush_c_streams()
        os.dup2(saved, 1)
        os.close(saved)
