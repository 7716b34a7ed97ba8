"""The module object and the result classes as Python sees them."""

import ctypes

import pytest

import kevrola_core

COLUMN_PROFILE_PROPERTIES = [
    "name",
    "type_str",
    "total_count",
    "null_count",
    "non_null_count",
    "null_pct",
    "unique_approx",
    "unique_pct",
    "mean",
    "stddev",
    "variance",
    "skewness",
    "kurtosis",
    "val_min",
    "val_max",
    "range",
    "min_str_len",
    "max_str_len",
    "mean_str_len",
    "has_high_nulls",
    "is_constant",
    "is_high_cardinality",
]
CORRELATION_PROPERTIES = ["col_a", "col_b", "r", "direction", "strength"]
DATASET_PROPERTIES = [
    "file_name",
    "file_path",
    "num_rows",
    "num_cols",
    "num_numeric",
    "num_string",
    "overall_null_pct",
    "total_null_cells",
    "total_cells",
    "scan_time_ms",
    "is_sampled",
    "columns",
    "correlations",
]
RESULT_CLASSES = {
    "ColumnProfile": (COLUMN_PROFILE_PROPERTIES, set()),
    "CorrelationResult": (CORRELATION_PROPERTIES, set(CORRELATION_PROPERTIES)),
    "DatasetProfile": (DATASET_PROPERTIES, {"correlations"}),
}


def test_module_docstring_names_the_package_and_its_role():
    doc = kevrola_core.__doc__
    assert "\n" not in doc
    assert doc.startswith("quarn ")
    assert "native core" in doc
    assert "\u2014" in doc
    assert "exploratory data analysis" in doc


def test_module_registers_names_in_order():
    names = [n for n in vars(kevrola_core) if not n.startswith("__")]
    expected = ["ColumnProfile", "CorrelationResult", "DatasetProfile", "profile", "ArrowProfiler"]
    assert [n for n in names if n in expected] == [n for n in expected if n in names]
    assert names[:3] == expected[:3]


@pytest.mark.parametrize("class_name", sorted(RESULT_CLASSES))
def test_result_class_shape(class_name):
    cls = getattr(kevrola_core, class_name)
    properties, read_only = RESULT_CLASSES[class_name]
    assert f"{cls.__module__}.{cls.__qualname__}" == f"kevrola_core.{class_name}"
    declared = [n for n, v in vars(cls).items() if isinstance(v, property)]
    assert declared == properties
    for name in properties:
        prop = vars(cls)[name]
        assert (prop.fset is None) == (name in read_only), name
        assert prop.fdel is None
    with pytest.raises(TypeError, match=rf"^kevrola_core\.{class_name}: no constructor defined!$"):
        cls()


def test_module_uses_multi_phase_initialisation():
    # The module definition the interpreter holds: no methods table, no
    # per-module state, an exec slot and "no sub-interpreters".
    class ModuleDefSlot(ctypes.Structure):
        _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]

    class ModuleDef(ctypes.Structure):
        _fields_ = [
            ("ob_refcnt", ctypes.c_ssize_t),
            ("ob_type", ctypes.c_void_p),
            ("m_init", ctypes.c_void_p),
            ("m_index", ctypes.c_ssize_t),
            ("m_copy", ctypes.c_void_p),
            ("m_name", ctypes.c_char_p),
            ("m_doc", ctypes.c_char_p),
            ("m_size", ctypes.c_ssize_t),
            ("m_methods", ctypes.c_void_p),
            ("m_slots", ctypes.POINTER(ModuleDefSlot)),
        ]

    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype = ctypes.POINTER(ModuleDef)
    get_def.argtypes = [ctypes.py_object]
    definition = get_def(kevrola_core).contents
    assert definition.m_name == b"kevrola_core"
    assert definition.m_size == 0
    assert not definition.m_methods
    slots = {}
    i = 0
    while definition.m_slots[i].slot != 0:
        slots[definition.m_slots[i].slot] = definition.m_slots[i].value
        i += 1
    py_mod_exec, py_mod_multiple_interpreters = 2, 3
    assert slots.get(py_mod_exec)
    assert py_mod_multiple_interpreters in slots
    assert slots[py_mod_multiple_interpreters] is None  # "not supported" is the value 0
