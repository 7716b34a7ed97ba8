"""File paths as quarn receives them: checked, shown and made openable.

A path reaches `quarn.profile` as str or os.PathLike (whose `__fspath__` may
give bytes). File names on Linux are bytes: one that is not valid UTF-8
arrives as a str with surrogate escapes (what `os.fsdecode` gives), which
the C++ core and pyarrow cannot take because both want UTF-8 text. Such a
file is profiled through a UTF-8 alias of it, a symbolic link in a private
temporary folder, and the profile and any error show the path as text with
each undecodable byte replaced by U+FFFD.
"""

import os
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any


def shown_path(path: str) -> str:
    """`path` as printable UTF-8 text: undecodable bytes as U+FFFD, NUL as \\x00."""
    return os.fsencode(path).decode("utf-8", "replace").replace("\x00", "\\x00")


def checked_path(source: Any) -> str:
    """The str form of a path argument; ValueError if it holds a NUL byte.

    The operating system ends a file name at its first NUL, so a name like
    "/etc/passwd\\x00.csv" would pass the extension check as a CSV file and
    then open /etc/passwd.
    """
    path = os.fsdecode(source)
    if "\x00" in path:
        raise ValueError(f"[quarn] Path contains a NUL byte: {shown_path(path)}")
    return path


def is_utf8(path: str) -> bool:
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def name_real_path(error: BaseException, alias: str, shown: str) -> None:
    """Puts the real path where an error names the alias."""
    if isinstance(error, OSError) and error.filename == alias:
        error.filename = shown
    error.args = tuple(
        arg.replace(alias, shown) if isinstance(arg, str) else arg for arg in error.args
    )


@contextmanager
def utf8_path(path: str, ending: str) -> Iterator[str]:
    """A UTF-8 path that opens the same file as `path`, valid inside the block.

    An alias ends with `ending` (".csv.gz", say), since readers judge the
    file's kind by its name. Errors raised inside the block name `path` (as
    `shown_path` gives it) rather than the alias.
    """
    if is_utf8(path):
        yield path
        return
    with tempfile.TemporaryDirectory(prefix="quarn-") as folder:
        alias = os.path.join(folder, "data" + ending)
        os.symlink(os.fsencode(os.path.abspath(path)), alias)
        try:
            yield alias
        except Exception as error:
            name_real_path(error, alias, shown_path(path))
            raise
