// Reports and callbacks of the frames that hold their references by hand
// (raw.hpp).
#include "quote/quote.hpp"

namespace norvane {
namespace quote {
namespace raw {

void print_pending(const char *where) {
    PyObject *type, *value, *tb;
    safe::fetch_error(&type, &value, &tb, where);
    PyObject *print = PyObject_GetAttrString(modules().traceback, "print_exception");
    if (print) {
        PyObject *r = PyObject_CallFunctionObjArgs(print, type ? type : Py_None, value ? value : Py_None,
                                                   tb ? tb : Py_None, nullptr);
        safe::raw_xdecref(r);
        safe::raw_decref(print);
    }
    PyErr_Clear();  // nowhere left to report a failure of the report itself
    safe::raw_xdecref(type);
    safe::raw_xdecref(value);
    safe::raw_xdecref(tb);
}

void report_pending(PyObject *self, const char *where) {
    safe::Ref text;
    try {
        text = safe::pending_traceback_text(where);
        safe::call_method(safe::attr(self, N._log), N.error, text);
        return;
    } catch (safe::PyError &) {
        // the text could not be made (that error is reported) or not logged
    }
    if (text) {
        safe::KeptError failure;
        PyObject *err = PySys_GetObject("stderr");  // borrowed
        if (err && PyFile_WriteObject(text.get(), err, Py_PRINT_RAW) < 0) PyErr_Clear();
    }
    print_pending(where);
}

int call_if_set(PyObject *self, PyObject *name, PyObject *arg) {
    PyObject *cb = PyObject_GetAttr(self, name);
    if (!cb) return -1;
    int set = PyObject_IsTrue(cb);
    if (set <= 0) {
        safe::raw_decref(cb);
        return set;
    }
    PyObject *ctx = PyObject_GetAttr(self, N._ctx);
    if (!ctx) {
        safe::raw_decref(cb);
        return -1;
    }
    PyObject *r = PyObject_CallFunctionObjArgs(cb, ctx, arg, nullptr);
    safe::raw_decref(ctx);
    safe::raw_decref(cb);
    if (!r) return -1;
    safe::raw_decref(r);
    return 1;
}

}  // namespace raw
}  // namespace quote
}  // namespace norvane
