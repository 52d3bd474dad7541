#include "common/pyutil.hpp"

#include <frameobject.h>

#include "common/pycache.hpp"

#include <utility>

namespace norvane {

bool assertions_enabled() {
    // sys.flags.optimize, read once (it cannot change while the process runs)
    static int enabled = -1;
    if (enabled < 0) {
        PyObject *flags = PySys_GetObject("flags");  // borrowed
        PyObject *optimize = flags ? PyObject_GetAttrString(flags, "optimize") : nullptr;
        int on = optimize ? PyObject_IsTrue(optimize) : -1;
        Py_XDECREF(optimize);
        if (on < 0) {
            PyErr_Clear();
            return true;
        }
        enabled = on ? 0 : 1;
    }
    return enabled == 1;
}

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

int status_ok_raw(PyObject *resp) {
    PyObject *status = PyObject_GetAttrString(resp, "status_code");
    if (!status) return -1;
    PyObject *ok = PyLong_FromLong(200);
    int r = ok ? compare_raw(status, ok, Py_EQ) : -1;
    Py_XDECREF(ok);
    Py_DECREF(status);
    return r;
}

void basic_config() {
    module_attr(modules().logging, "basicConfig")(py::arg("format") = LOG_FORMAT);
}

py::object cached_function(py::object cache, py::object key, py::object fn) {
    py::object cached = module_attr(modules().cachetools, "cached");
    py::object lock = module_attr(modules().threading, "RLock")();
    py::object decorator = key.is_none() ? cached(cache, py::arg("lock") = lock)
                                         : cached(cache, py::arg("key") = key, py::arg("lock") = lock);
    return decorator(fn);
}

namespace {
// The file name shown in the entry: in angle brackets, so that the traceback
// module does not look for a source file of that name.
constexpr const char *TRACEBACK_FILE = "<norvane>";

// A new traceback of one entry named where, stored as the exception's
// __traceback__ too; null when it cannot be made. Any error pending on the
// call is kept, and none is left behind.
PyObject *new_traceback(PyObject *value, const char *where) {
    if (!value || !PyExceptionInstance_Check(value)) return nullptr;
    PyObject *pending_type, *pending_value, *pending_tb;
    PyErr_Fetch(&pending_type, &pending_value, &pending_tb);
    PyObject *tb = nullptr;
    PyCodeObject *code = PyCode_NewEmpty(TRACEBACK_FILE, where, 1);
    PyObject *globals = code ? PyDict_New() : nullptr;
    PyFrameObject *frame = globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    if (frame) {
        // PyTraceBack_Here adds the entry to the pending error; restored, not
        // raised anew, so that its __context__ stays as it is.
        PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(value));
        Py_INCREF(type);
        Py_INCREF(value);
        PyErr_Restore(type, value, nullptr);
        if (PyTraceBack_Here(frame) == 0) {
            PyObject *raised_type, *raised;
            PyErr_Fetch(&raised_type, &raised, &tb);
            Py_XDECREF(raised_type);
            Py_XDECREF(raised);
            if (tb) PyException_SetTraceback(value, tb);
        }
    }
    Py_XDECREF(frame);
    Py_XDECREF(globals);
    Py_XDECREF(code);
    PyErr_Clear();  // the report goes on without the entry
    PyErr_Restore(pending_type, pending_value, pending_tb);
    return tb;
}
}  // namespace

void fetch_error(PyObject **type, PyObject **value, PyObject **tb, const char *where) {
    PyErr_Fetch(type, value, tb);
    PyErr_NormalizeException(type, value, tb);
    if (*tb && *tb != Py_None) return;
    PyObject *made = new_traceback(*value, where);
    if (!made) return;
    Py_XDECREF(*tb);
    *tb = made;
}

}  // namespace norvane
