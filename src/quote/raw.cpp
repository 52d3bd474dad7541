// Callbacks of the frames that hold their references by hand (raw.hpp).
#include "quote/quote.hpp"

namespace norvane {
namespace quote {
namespace raw {

int call_if_set(PyObject *self, PyObject *name, PyObject *arg) {
    PyObject *cb = PyObject_GetAttr(self, name);
    if (!cb) return -1;
    int set = PyObject_IsTrue(cb);
    if (set <= 0) {
        Py_DECREF(cb);
        return set;
    }
    PyObject *ctx = PyObject_GetAttr(self, N._ctx);
    if (!ctx) {
        Py_DECREF(cb);
        return -1;
    }
    PyObject *r = PyObject_CallFunctionObjArgs(cb, ctx, arg, nullptr);
    Py_DECREF(ctx);
    Py_DECREF(cb);
    if (!r) return -1;
    Py_DECREF(r);
    return 1;
}

}  // namespace raw
}  // namespace quote
}  // namespace norvane
