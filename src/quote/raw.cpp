#include "quote/raw.hpp"

#include "common/exit_safe.hpp"
#include "quote/quote_api.hpp"

namespace norvane {
namespace quote {
namespace raw {

namespace {
PyObject *traceback_function(const char *name) { return PyObject_GetAttrString(modules().traceback, name); }
}  // namespace

PyObject *pending_traceback_text(const char *where) {
    PyObject *type, *value, *tb;
    safe::fetch_error(&type, &value, &tb, where);
    if (value && tb) PyException_SetTraceback(value, tb);
    PyObject *text = nullptr;
    PyObject *format = traceback_function("format_exception");
    if (format) {
        PyObject *lines = PyObject_CallFunctionObjArgs(format, type ? type : Py_None, value ? value : Py_None,
                                                       tb ? tb : Py_None, nullptr);
        Py_DECREF(format);
        if (lines) {
            PyObject *empty = PyUnicode_FromString("");
            if (empty) {
                text = PyUnicode_Join(empty, lines);
                Py_DECREF(empty);
            }
            Py_DECREF(lines);
        }
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
}

void print_pending(const char *where) {
    PyObject *type, *value, *tb;
    safe::fetch_error(&type, &value, &tb, where);
    PyObject *print = traceback_function("print_exception");
    if (print) {
        PyObject *r = PyObject_CallFunctionObjArgs(print, type ? type : Py_None, value ? value : Py_None,
                                                   tb ? tb : Py_None, nullptr);
        Py_XDECREF(r);
        Py_DECREF(print);
    }
    PyErr_Clear();  // nowhere left to report a failure of the report itself
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

void log_pending(PyObject *self, const char *where) {
    PyObject *text = pending_traceback_text(where);
    if (!text) {
        print_pending(where);
        return;
    }
    PyObject *log = PyObject_GetAttr(self, N._log);
    PyObject *r = log ? PyObject_CallMethod(log, "error", "O", text) : nullptr;
    Py_XDECREF(log);
    if (r) {
        Py_DECREF(r);
    } else {
        {
            safe::KeptError failure;
            PyObject *err = PySys_GetObject("stderr");  // borrowed
            if (err && PyFile_WriteObject(text, err, Py_PRINT_RAW) < 0) PyErr_Clear();
        }
        print_pending(where);
    }
    Py_DECREF(text);
}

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
