// _ref_probe: a test module, not part of the package, for
// tests/test_ref_unwinding.py. It drives safe::decref and
// safe::release_deferred (src/common/ref.cpp) where no operation of the
// package leads: a release asked for while an exception unwinds.
#include <Python.h>

#include <stdexcept>

#include "common/ref.hpp"

namespace {
namespace safe = norvane::safe;

// Run by the unwinding of an exception: drops the last reference to obj
// (put off), asks for what was put off to be released, and notes how many
// objects freed has recorded by then.
struct DropWhileUnwinding {
    PyObject *obj;
    PyObject *freed;
    Py_ssize_t *seen;
    ~DropWhileUnwinding() noexcept(false) {
        safe::decref(obj);
        safe::release_deferred();
        *seen = PyList_GET_SIZE(freed);
    }
};

// release_while_unwinding(make, freed): make() gives an object that appends
// to the list freed when it is freed. Returns how many entries freed held
// during the unwinding, after the catch, and after release_deferred() there.
PyObject *release_while_unwinding(PyObject *, PyObject *args) {
    PyObject *make, *freed;
    if (!PyArg_ParseTuple(args, "OO!", &make, &PyList_Type, &freed)) return nullptr;
    PyObject *obj = PyObject_CallObject(make, nullptr);
    if (!obj) return nullptr;
    Py_ssize_t during = -1;
    try {
        DropWhileUnwinding drop{obj, freed, &during};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error &) {
        // the unwinding is over
    }
    Py_ssize_t caught = PyList_GET_SIZE(freed);
    safe::release_deferred();
    return Py_BuildValue("nnn", during, caught, PyList_GET_SIZE(freed));
}

PyMethodDef methods[] = {
    {"release_while_unwinding", release_while_unwinding, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_ref_probe", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};
}  // namespace

// PyMODINIT_FUNC leaves the symbol hidden on 3.8, where the build hides all.
extern "C" PYBIND11_EXPORT PyObject *PyInit__ref_probe();
extern "C" PYBIND11_EXPORT PyObject *PyInit__ref_probe() { return PyModule_Create(&module); }
