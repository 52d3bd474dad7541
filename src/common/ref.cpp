#include "common/ref.hpp"

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

int compare_raw(PyObject *a, PyObject *b, int op) {
    PyObject *r = PyObject_RichCompare(a, b, op);
    if (!r) return -1;
    int truth = PyObject_IsTrue(r);
    Py_DECREF(r);
    return truth;
}

PyObject *attr_or_none(PyObject *o, PyObject *name) {
    PyObject *value = PyObject_GetAttr(o, name);
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
}

Ref call_with(PyObject *f, PyObject *args, PyObject *kwargs) {
    return Ref::steal(PyObject_Call(f, args, kwargs));
}

Ref dict() { return Ref::steal(PyDict_New()); }

Ref module_attr(PyObject *module, const char *name) { return Ref::steal(PyObject_GetAttrString(module, name)); }

Ref json_dumps(PyObject *o) { return call(module_attr(modules().json, "dumps"), o); }

Ref json_loads(PyObject *text) { return call(module_attr(modules().json, "loads"), text); }

}  // namespace safe
}  // namespace norvane
