// Helpers for the report path, where every frame pays for each call:
//   NAME(x)     the interned text "x", made once per call site (for getattr/setattr);
//   TEXT(x)     a text constant made once per call site;
//   def_fast<F, N>(cls, name, names, defaults, sig)
//               binds obj F(obj self, obj *args) as a method with CPython's
//               fast calling convention: positional or keyword arguments named
//               by names[0..N), missing ones taken from defaults (nullptr:
//               required); the binding errors are the interpreter's TypeError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/pyclass.hpp"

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

// f(args...) and o.name(args...) straight through the C API.
template <typename... A>
py::object call(py::handle f, A... args) {
    PyObject *r = PyObject_CallFunctionObjArgs(f.ptr(), py::handle(args).ptr()..., nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

template <typename... A>
py::object call_method(py::handle o, py::handle name, A... args) {
    PyObject *r = PyObject_CallMethodObjArgs(o.ptr(), name.ptr(), py::handle(args).ptr()..., nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

using FastImpl = py::object (*)(py::object self, py::object *args);

template <FastImpl F, int N>
struct FastMethod {
    static const char *fname;
    static const char *const *names;
    static PyObject *const *defaults;

    static PyObject *call(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
        py::object a[N > 0 ? N : 1];
        if (nargs > N) {
            PyErr_Format(PyExc_TypeError, "%s() takes %d positional arguments but %zd were given", fname, N + 1,
                         nargs + 1);
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) a[i] = py::reinterpret_borrow<py::object>(args[i]);
        if (kwnames) {
            Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
            for (Py_ssize_t k = 0; k < nk; ++k) {
                PyObject *key = PyTuple_GET_ITEM(kwnames, k);
                int i = 0;
                for (; i < N; ++i)
                    if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) break;
                if (i == N) {
                    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
                    return nullptr;
                }
                if (a[i]) {
                    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, names[i]);
                    return nullptr;
                }
                a[i] = py::reinterpret_borrow<py::object>(args[nargs + k]);
            }
        }
        for (int i = 0; i < N; ++i) {
            if (a[i]) continue;
            if (!defaults[i]) {
                PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", fname, names[i]);
                return nullptr;
            }
            a[i] = py::reinterpret_borrow<py::object>(defaults[i]);
        }
        try {
            return F(py::reinterpret_borrow<py::object>(self), a).release().ptr();
        } catch (py::error_already_set &err) {
            err.restore();
        } catch (py::builtin_exception &err) {
            err.set_error();
        } catch (const std::exception &err) {
            PyErr_SetString(PyExc_RuntimeError, err.what());
        }
        return nullptr;
    }
};

template <FastImpl F, int N>
const char *FastMethod<F, N>::fname = nullptr;
template <FastImpl F, int N>
const char *const *FastMethod<F, N>::names = nullptr;
template <FastImpl F, int N>
PyObject *const *FastMethod<F, N>::defaults = nullptr;

// names and defaults must live for the process (string literals, leaked arrays).
template <FastImpl F, int N>
void def_fast(py::object cls, const char *name, const char *const *names, PyObject *const *defaults,
              const char *sig, const char *doc = nullptr) {
    FastMethod<F, N>::fname = name;
    FastMethod<F, N>::names = names;
    FastMethod<F, N>::defaults = defaults;
    def_raw_method(cls, name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&FastMethod<F, N>::call)),
                   METH_FASTCALL | METH_KEYWORDS, sig, doc);
}

// All arguments required.
template <FastImpl F, int N>
void def_fast(py::object cls, const char *name, const char *const *names, const char *sig) {
    static PyObject *none[N > 0 ? N : 1] = {};
    def_fast<F, N>(cls, name, names, none, sig);
}

}  // namespace trade
}  // namespace norvane
