"""Saved and merged profiles: `quarn.load`, `quarn.merge` and the bytes of a profile.

A profile made by the engine carries its whole mergeable state (counts,
moments, distinct-count sketches, pair sums, column shapes, column names and
types, the source description). That state is what is saved (docs/profile-format.md)
and what merges: the merge of the profiles of consecutive parts of a data
set is the profile of the whole, exactly for counts, extremes and distinct
counts, up to rounding for moments and correlations.
"""

import os
from collections.abc import Iterable
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from quarn._engine import ProfileState
    from quarn.profile_result import Profile

ON_MISMATCH = ("error", "union")
SAVED_EXTENSION = ".qprof"


def validated_on_mismatch(on_mismatch: Any) -> str:
    if on_mismatch not in ON_MISMATCH:
        raise ValueError(f'on_mismatch must be "error" or "union", not {on_mismatch!r}')
    return str(on_mismatch)


def state_of(profile: "Profile", doing: str) -> "ProfileState":
    """The engine state behind `profile`, or a clear TypeError saying why there is none."""
    state: ProfileState | None = getattr(profile, "_state", None)
    if state is None:
        raise TypeError(
            f"cannot {doing} this profile: it was built from a plain dict or a kevrola_core "
            "record and holds no mergeable state; profiles from quarn.profile, quarn.load "
            "and quarn.merge can be saved and merged"
        )
    return state


def profile_from_bytes(data: bytes | bytearray | memoryview, origin: str = "<bytes>") -> "Profile":
    from quarn._engine import state_from_bytes
    from quarn.profile_result import Profile

    return Profile(state_from_bytes(bytes(data), origin))


def load_state(path: str | os.PathLike[str]) -> "ProfileState":
    from quarn._engine import state_from_bytes

    with open(path, "rb") as source:
        data = source.read()
    return state_from_bytes(data, os.fsdecode(path))


def load(path: str | os.PathLike[str]) -> "Profile":
    """The profile saved at `path` by `Profile.save`.

    Raises ValueError naming the file when it is not a saved profile, is
    damaged or truncated, or was written by a newer quarn.
    """
    from quarn.profile_result import Profile

    return Profile(load_state(path))


def save(profile: "Profile", path: str | os.PathLike[str]) -> None:
    """Writes the profile's saved bytes to `path`, replacing the file only when complete."""
    data = state_of(profile, "save").to_bytes()
    target = os.fspath(path)
    partial = f"{os.fsdecode(target)}.partial-{os.getpid()}"
    try:
        with open(partial, "wb") as out:
            out.write(data)
        os.replace(partial, target)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def merge(
    profiles: Iterable["Profile | str | os.PathLike[str]"], *, on_mismatch: str = "error"
) -> "Profile":
    """The profile of the concatenated rows of `profiles`, in the order given.

    Each item is a Profile or the path of a saved profile (paths are read
    straight into the merge, without building a Profile for each).

    Columns are matched by name. When they differ in names or types the
    merge raises ValueError naming the columns; with `on_mismatch="union"`
    the result has every column (the first profile's, then new ones in order
    of appearance), a column absent from a profile counts as missing cells
    for that profile's rows, and a column that is int in one profile and
    float in another becomes float. A column whose cells were all missing
    (type undecided) takes the other profiles' type in either mode. The
    result keeps a label all profiles share, else it is named "<n> sources".

    Column shapes (kind, quantiles, histogram, top values, value counts)
    merge too. When any profile has none (one made with `minimal=True`, or
    loaded from a file saved by a quarn older than the shapes), the result
    has none either: it is a minimal profile, since a shape of only some of
    the rows would describe part of the data as the whole.
    """
    from quarn._engine import merge_states
    from quarn.profile_result import Profile

    mode = validated_on_mismatch(on_mismatch)
    states = [
        load_state(item) if isinstance(item, (str, os.PathLike)) else state_of(item, "merge")
        for item in profiles
    ]
    if not states:
        raise ValueError("quarn.merge needs at least one profile")
    return Profile(merge_states(states, mode))
