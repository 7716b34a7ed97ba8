"""Profiles of many files on one machine: a list of paths, a directory or a glob pattern.

Every file is profiled on its own (the engine releases the interpreter lock,
so a thread pool runs files side by side) and the profiles are merged in
sorted path order, so the result does not depend on which file finished
first. Parallelism is bounded by the core count; a CSV file's own scan then
gets the cores left per file.
"""

import glob
import os
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any

from quarn._engine import ProfileState

_GLOB_CHARACTERS = ("*", "?", "[")


def is_pattern(path: str) -> bool:
    return any(character in path for character in _GLOB_CHARACTERS)


def _profilable(path: str) -> bool:
    from quarn.profiling import file_kind

    name = os.path.basename(path)
    # Marker and metadata files of partitioned data sets (_SUCCESS,
    # _metadata, .crc files) are not data.
    if name.startswith(("_", ".")):
        return False
    try:
        file_kind(path)
    except ValueError:
        return False
    return True


def expand_paths(source: Any) -> list[str]:
    """The files `source` names, sorted; FileNotFoundError if it names none."""
    if isinstance(source, (str, os.PathLike)):
        text = os.fsdecode(source)
        if os.path.isdir(text):
            found = [
                os.path.join(folder, name)
                for folder, _, names in os.walk(text)
                for name in names
                if _profilable(os.path.join(folder, name))
            ]
            if not found:
                raise FileNotFoundError(2, "No profilable files in the folder", text)
            return sorted(found)
        matches = sorted(path for path in glob.glob(text, recursive=True) if os.path.isfile(path))
        if not matches:
            raise FileNotFoundError(2, "No files match the pattern", text)
        return matches
    paths = [os.fsdecode(path) for path in source]
    if not paths:
        raise ValueError("quarn.profile was given an empty list of paths")
    return sorted(paths)


def worker_count(files: int) -> int:
    return max(1, min(files, os.process_cpu_count() or 1))


def profile_files(
    paths: Sequence[str],
    profile_one: Callable[[str, int], ProfileState],
    on_mismatch: str,
) -> ProfileState:
    """Profiles `paths` in parallel with `profile_one(path, csv_threads)` and merges in order."""
    from quarn._engine import merge_states

    workers = worker_count(len(paths))
    csv_threads = max(1, (os.process_cpu_count() or 1) // workers)
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="quarn-file") as pool:
        states = list(pool.map(lambda path: profile_one(path, csv_threads), paths))
    try:
        return merge_states(states, on_mismatch)
    except ValueError:
        _raise_naming_the_file(paths, states, on_mismatch)
        raise


def _raise_naming_the_file(paths: Sequence[str], states: list[ProfileState], mode: str) -> None:
    """Merges again one file at a time to say which file's columns do not fit."""
    from quarn._engine import merge_states

    merged = states[0]
    for path, state in zip(paths[1:], states[1:], strict=True):
        try:
            merged = merge_states([merged, state], mode)
        except ValueError as error:
            raise ValueError(
                f"{error} (the first is the merge of the files before {path}, "
                f"from {paths[0]} on; the second is {path})"
            ) from None
