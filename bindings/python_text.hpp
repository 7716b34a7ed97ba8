// Text handed from the native records to Python.
//
// Names come from the data: a CSV header in Latin-1 or another legacy
// encoding gives column names that are not valid UTF-8. Handing such bytes to
// Python as str would raise UnicodeDecodeError on every read of the field, so
// the getters decode with replacement instead: each byte sequence that is not
// UTF-8 becomes U+FFFD, and valid names come through unchanged.
#pragma once

#include <string>

#include <nanobind/nanobind.h>

namespace quarn {

inline nanobind::str python_text(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (text == nullptr) throw nanobind::python_error();
  return nanobind::steal<nanobind::str>(text);
}

}  // namespace quarn
