// Helpers for the report path, where every frame pays for each call:
//   NAME(x)     the interned text "x", made once per call site (for getattr/setattr);
//   TEXT(x)     a text constant made once per call site;
// and the raw-method binder def_fast (common/fast_method.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include "common/fast_method.hpp"

namespace norvane {
namespace trade {
namespace py = pybind11;

#define NAME(x)                                                        \
    ([]() -> py::handle {                                              \
        static PyObject *interned_ = PyUnicode_InternFromString(#x);   \
        return interned_;                                              \
    }())

#define TEXT(x)                                                        \
    ([]() -> py::handle {                                              \
        static PyObject *text_ = PyUnicode_FromString(x);              \
        return text_;                                                  \
    }())

}  // namespace trade
}  // namespace norvane
