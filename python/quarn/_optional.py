"""Optional dependencies, imported only when a source or an output needs them."""

import importlib
from types import ModuleType


def require(module: str, needed_for: str, package: str | None = None) -> ModuleType:
    """Import `module`, or explain which package to install to get it.

    `needed_for` completes the sentence "... needs the optional package", for
    example "Reading Parquet files".
    """
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        name = package or module.split(".")[0]
        raise ModuleNotFoundError(
            f"{needed_for} needs the optional package '{name}', which is not installed; "
            f"install it with: pip install {name}",
            name=name,
        ) from exc
