"""Profiles on a Dask cluster: `quarn.dask.profile(paths_or_dask_dataframe)`.

Each partition (or file) is profiled on a worker into the engine's
mergeable state and shipped back as its saved bytes, a few KiB per column
whatever the partition's size. The states are merged in a tree of Dask tasks
(`split_every` at a time, partition order kept), so the client receives one
state; a failing partition fails the whole computation rather than leaving
a profile of part of the data. It runs on whatever scheduler is active: a
`dask.distributed` Client's cluster, or Dask's local threads.

Dask is an optional dependency: `pip install 'quarn[dask]'`.
"""

import os
from collections.abc import Sequence
from typing import Any

from quarn._optional import require
from quarn.profile_result import Profile

DEFAULT_SPLIT_EVERY = 8


def _profile_partition(frame: Any, name: str, minimal: bool) -> bytes:
    """Runs on a worker: one pandas partition through the Arrow road, as saved bytes."""
    from quarn.arrow_feed import profile_batches
    from quarn.memory_sources import pandas_source

    state = profile_batches(pandas_source(frame, name), with_shape=not minimal)
    return bytes(state.to_bytes())


def _profile_file(path: str, minimal: bool) -> bytes:
    """Runs on a worker: one file through quarn's own reader for its kind, as saved bytes."""
    from quarn.profiling import profile_file_state

    return bytes(profile_file_state(path, minimal=minimal).to_bytes())


def _merge_parts(parts: Sequence[bytes], on_mismatch: str) -> bytes:
    from quarn._engine import merge_saved_bytes

    return bytes(merge_saved_bytes(list(parts), on_mismatch))


def _tree_reduce(parts: list[Any], on_mismatch: str, split_every: int) -> Any:
    """One delayed result merging `parts` in order, `split_every` at a time per task."""
    delayed = require("dask", "Profiling on Dask").delayed
    level = parts
    while len(level) > 1:
        level = [
            delayed(_merge_parts, pure=True)(level[start : start + split_every], on_mismatch)
            for start in range(0, len(level), split_every)
        ]
    return level[0]


def profile(
    source: Any,
    *,
    on_mismatch: str = "error",
    name: str | None = None,
    split_every: int = DEFAULT_SPLIT_EVERY,
    minimal: bool = False,
) -> Profile:
    """Profiles a Dask DataFrame, or files (list, directory, glob pattern), on Dask workers.

    For files each worker reads its files with quarn's own readers (the
    native CSV reader, Arrow for the rest). The result equals
    `quarn.profile` of the concatenated data: counts, extremes and distinct
    counts exactly, moments and correlations up to rounding. Columns that
    differ between partitions or files are handled as in `quarn.merge`.
    `minimal=True` profiles every partition or file without column shapes,
    as `quarn.profile(..., minimal=True)` does; the states shipped back
    then leave out each column's quantile sketch and frequent values (up to
    about 40 KiB per column).
    """
    dask = require("dask", "Profiling on Dask")
    from quarn.saved_profiles import profile_from_bytes, validated_on_mismatch

    mode = validated_on_mismatch(on_mismatch)
    if isinstance(split_every, bool) or not isinstance(split_every, int) or split_every < 2:
        raise ValueError(f"split_every must be an int of 2 or more, not {split_every!r}")
    if isinstance(source, (str, os.PathLike, list, tuple)):
        from quarn.many_files import expand_paths

        paths = expand_paths(source)
        parts = [dask.delayed(_profile_file, pure=True)(path, minimal) for path in paths]
        origin = "the merged profile of " + (
            os.fsdecode(source) if not isinstance(source, (list, tuple)) else f"{len(paths)} files"
        )
    else:
        require("pyarrow", "Profiling a Dask DataFrame")
        dd = require("dask.dataframe", "Profiling a Dask DataFrame", package="dask")
        if not isinstance(source, dd.DataFrame):
            raise TypeError(
                "quarn.dask.profile takes a Dask DataFrame or file paths, "
                f"not {type(source).__name__}"
            )
        label = name or "dask.DataFrame"
        partitions = source.to_delayed()
        parts = [
            dask.delayed(_profile_partition, pure=True)(part, label, minimal) for part in partitions
        ]
        origin = f"the merged profile of {label}"
    if not parts:
        raise ValueError("nothing to profile: the Dask DataFrame has no partitions")
    (merged,) = dask.compute(_tree_reduce(parts, mode, split_every))
    return profile_from_bytes(merged, origin)
