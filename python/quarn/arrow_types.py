"""Rewrites Arrow columns the native profiler cannot read into ones it can.

The native profiler reads integers, floats, booleans, UTF-8 and binary data,
dates, times and timestamps. Anything else it counts as entirely missing, so a
present value would silently vanish from the profile. Each rewrite here keeps
the values' meaning: encodings are decoded, views become ordinary large
strings, decimals become doubles, structs are split into one column per field
named "parent.child". A list or map column has no flat form; it is profiled
by its lengths, as an integer column named "len(name)" (a missing list stays
missing, an empty one has length 0). Unions and intervals pass through
unchanged and are reported with type "unknown".
"""

import ctypes
from typing import Any

import pyarrow as pa

Column = tuple[str, Any]  # a column name and its pyarrow Array


class _ArrowSchema(ctypes.Structure):
    """The Arrow C data interface's ArrowSchema, as far as names are read."""


_ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(_ArrowSchema))),
    ("dictionary", ctypes.POINTER(_ArrowSchema)),
    ("release", ctypes.c_void_p),
    ("private_data", ctypes.c_void_p),
]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def child_names(schema_or_struct: Any) -> list[str]:
    """The field names of a pyarrow Schema or struct type, never failing.

    pyarrow hands out names as str and raises UnicodeDecodeError for one that
    is not UTF-8 (a Latin-1 CSV header read by pyarrow, say). The names are
    read here as bytes through the Arrow C schema instead, and decoded with
    U+FFFD for each byte that does not fit, as the native reader's names are.
    """
    try:
        if isinstance(schema_or_struct, pa.Schema):
            return list(schema_or_struct.names)
        return [field.name for field in schema_or_struct]
    except UnicodeDecodeError:
        pass
    capsule = schema_or_struct.__arrow_c_schema__()  # kept alive while read
    exported = _ArrowSchema.from_address(_capsule_pointer(capsule, b"arrow_schema"))
    return [
        (exported.children[index].contents.name or b"").decode("utf-8", "replace")
        for index in range(exported.n_children)
    ]


def _is_type(data_type: pa.DataType, predicate: str) -> bool:
    # Older pyarrow releases lack some predicates (the view types, for one);
    # a release without the predicate cannot produce the type either.
    check = getattr(pa.types, predicate, None)
    return bool(check is not None and check(data_type))


_LIST_KINDS = (
    "is_list",
    "is_large_list",
    "is_fixed_size_list",
    "is_list_view",
    "is_large_list_view",
)


def _compute() -> Any:
    """pyarrow.compute, imported only by the rare rewrites that need it: its
    import takes longer than a small file takes to profile."""
    import pyarrow.compute

    return pyarrow.compute


def normalize_column(name: str, array: Any) -> list[Column]:
    """The readable column(s) that stand for one Arrow column."""
    data_type = array.type
    if isinstance(data_type, pa.ExtensionType):
        return normalize_column(name, array.storage)
    if _is_type(data_type, "is_dictionary"):
        # Normalise the (small) dictionary before decoding: some value types,
        # string views among them, have no kernel to decode with.
        return [
            (value_name, values.take(array.indices))
            for value_name, values in normalize_column(name, array.dictionary)
        ]
    if _is_type(data_type, "is_run_end_encoded"):
        return normalize_column(name, _compute().run_end_decode(array))
    if _is_type(data_type, "is_struct"):
        # flatten() folds the struct's own validity into each child.
        columns: list[Column] = []
        for child_name, child in zip(child_names(data_type), array.flatten(), strict=True):
            columns.extend(normalize_column(f"{name}.{child_name}", child))
        return columns
    if _is_type(data_type, "is_map"):
        # Offsets are per entry, including null ones; nulls are put back after.
        offsets = array.offsets
        pc = _compute()
        lengths = pc.subtract(offsets[1:], offsets[:-1])
        return [(f"len({name})", pc.if_else(array.is_null(), None, lengths))]
    if any(_is_type(data_type, kind) for kind in _LIST_KINDS):
        return [(f"len({name})", _compute().list_value_length(array))]
    if _is_type(data_type, "is_string_view"):
        return [(name, array.cast(pa.large_string()))]
    if _is_type(data_type, "is_binary_view") or _is_type(data_type, "is_fixed_size_binary"):
        return [(name, array.cast(pa.large_binary()))]
    if _is_type(data_type, "is_decimal"):
        return [(name, array.cast(pa.float64()))]
    if _is_type(data_type, "is_duration"):
        # A duration is a count of its unit; profiling that count keeps order,
        # spread and distinctness.
        return [(name, array.cast(pa.int64()))]
    return [(name, array)]


def normalize_batch(batch: pa.RecordBatch) -> pa.RecordBatch:
    """`batch` with every column in a form the native profiler reads."""
    names: list[str] = []
    arrays: list[Any] = []
    changed = False
    try:
        batch.schema.names  # noqa: B018 - decoding them is the test
    except UnicodeDecodeError:
        # pyarrow decodes a column's name even to hand out its array.
        batch = batch.rename_columns(child_names(batch.schema))
    for name, array in zip(batch.schema.names, batch.columns, strict=True):
        for new_name, new_array in normalize_column(name, array):
            changed = changed or new_array is not array
            names.append(new_name)
            arrays.append(new_array)
    if not changed:
        return batch
    return pa.RecordBatch.from_arrays(arrays, names=names)


def empty_batch(schema: pa.Schema) -> pa.RecordBatch:
    """A batch of no rows with `schema`, so that an empty source still has columns."""
    return pa.RecordBatch.from_arrays(
        [pa.array([], type=field.type) for field in schema], schema=schema
    )
