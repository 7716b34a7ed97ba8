"""Feeding ArrowProfiler from tests: pyarrow batches and hand-built structures.

pyarrow exports a batch as two PyCapsules that own an ArrowSchema and an
ArrowArray; the profiler takes the structures' addresses and the capsules
release them once they are collected, after the call. For batches pyarrow
would never produce (released or inconsistent structures), the structures are
laid out with ctypes instead.
"""

import contextlib
import ctypes

import pyarrow as pa

import kevrola_core

_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


def consume(profiler: kevrola_core.ArrowProfiler, batch: pa.RecordBatch) -> None:
    schema_capsule, array_capsule = batch.__arrow_c_array__()
    profiler.consume_batch(
        _capsule_pointer(schema_capsule, b"arrow_schema"),
        _capsule_pointer(array_capsule, b"arrow_array"),
    )


def profile_batches(batches, total_rows=None, file_name="table.arrow"):
    batches = list(batches)
    if total_rows is None:
        total_rows = sum(batch.num_rows for batch in batches)
    profiler = kevrola_core.ArrowProfiler(file_name, total_rows)
    for batch in batches:
        consume(profiler, batch)
    return profiler.finalize()


def profile_table(table: pa.Table, max_chunksize=None, **kwargs):
    return profile_batches(table.to_batches(max_chunksize=max_chunksize), **kwargs)


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


SchemaRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ArrayRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", SchemaRelease),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ArrayRelease),
    ("private_data", ctypes.c_void_p),
]

_no_op_schema_release = SchemaRelease(lambda _: None)
_no_op_array_release = ArrayRelease(lambda _: None)


@contextlib.contextmanager
def exported_to_c(array: pa.Array):
    """`array` exported by pyarrow's `_export_to_c` into structures allocated
    here; yields their addresses (schema, array) and releases them after."""
    c_schema, c_array = ArrowSchema(), ArrowArray()
    array._export_to_c(ctypes.addressof(c_array), ctypes.addressof(c_schema))
    try:
        yield ctypes.addressof(c_schema), ctypes.addressof(c_array)
    finally:
        for struct in (c_array, c_schema):
            if struct.release:
                struct.release(ctypes.pointer(struct))


class CapsuleOnly:
    """The least an Arrow producer must offer: `__arrow_c_array__` and nothing
    else, so the structures come from whatever `array` exports as it is."""

    def __init__(self, array: pa.Array):
        self._array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self._array.__arrow_c_array__(requested_schema)


class HandBuiltBatch:
    """An int64 batch without nulls, whose structures tests may then break.

    Every child is an int64 column holding `values`; the object keeps all
    buffers alive for as long as it lives.
    """

    def __init__(self, columns: int, values: list[int]):
        self._data = (ctypes.c_int64 * len(values))(*values)
        self._buffers = (ctypes.c_void_p * 2)(None, ctypes.addressof(self._data))
        self._child_schemas = [
            ArrowSchema(format=b"l", name=f"c{i}".encode(), release=_no_op_schema_release)
            for i in range(columns)
        ]
        self._child_arrays = [
            ArrowArray(
                length=len(values), n_buffers=2, buffers=self._buffers, release=_no_op_array_release
            )
            for _ in range(columns)
        ]
        self._schema_children = (ctypes.POINTER(ArrowSchema) * columns)(
            *(ctypes.pointer(s) for s in self._child_schemas)
        )
        self._array_children = (ctypes.POINTER(ArrowArray) * columns)(
            *(ctypes.pointer(a) for a in self._child_arrays)
        )
        self.schema = ArrowSchema(
            format=b"+s",
            name=b"",
            n_children=columns,
            children=self._schema_children,
            release=_no_op_schema_release,
        )
        self.array = ArrowArray(
            length=len(values),
            n_children=columns,
            children=self._array_children,
            release=_no_op_array_release,
        )

    @property
    def schema_ptr(self) -> int:
        return ctypes.addressof(self.schema)

    @property
    def array_ptr(self) -> int:
        return ctypes.addressof(self.array)

    def release_schema(self) -> None:
        self.schema.release = SchemaRelease()

    def release_array(self) -> None:
        self.array.release = ArrayRelease()
