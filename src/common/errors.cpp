#include "common/errors.hpp"

#include <frameobject.h>

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

bool assertions_enabled() {
    // sys.flags.optimize, read once (it cannot change while the process runs)
    static int enabled = -1;
    if (enabled < 0) {
        PyObject *flags = PySys_GetObject("flags");  // borrowed
        PyObject *optimize = flags ? PyObject_GetAttrString(flags, "optimize") : nullptr;
        int on = optimize ? PyObject_IsTrue(optimize) : -1;
        raw_xdecref(optimize);
        if (on < 0) {
            PyErr_Clear();
            return true;
        }
        enabled = on ? 0 : 1;
    }
    return enabled == 1;
}

void fail(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw PyError();
}

void check(bool cond, const char *msg) {
    if (!cond && assertions_enabled()) fail(PyExc_AssertionError, msg);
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
        raw_incref(type);
        raw_incref(value);
        PyErr_Restore(type, value, nullptr);
        if (PyTraceBack_Here(frame) == 0) {
            PyObject *raised_type, *raised;
            PyErr_Fetch(&raised_type, &raised, &tb);
            raw_xdecref(raised_type);
            raw_xdecref(raised);
            if (tb) PyException_SetTraceback(value, tb);
        }
    }
    raw_xdecref(reinterpret_cast<PyObject *>(frame));
    raw_xdecref(globals);
    raw_xdecref(reinterpret_cast<PyObject *>(code));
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
    raw_xdecref(*tb);
    *tb = made;
}

namespace {
// The three parts of the pending error, taken from the interpreter as
// fetch_error gives them (where names the catcher); a missing part is None.
struct Fetched {
    Ref type, value, tb;
    explicit Fetched(const char *where) {
        PyObject *t, *v, *b;
        fetch_error(&t, &v, &b, where);
        type = t ? Ref::steal(t) : Ref::none();
        value = v ? Ref::steal(v) : Ref::none();
        tb = b ? Ref::steal(b) : Ref::none();
    }
};
}  // namespace

Ref pending_traceback_text(const char *where) {
    Fetched err(where);
    Ref lines = call(attr(modules().traceback, common_names().format_exception), err.type, err.value, err.tb);
    Ref empty = from_utf8("");
    return Ref::steal(PyUnicode_Join(empty.get(), lines.get()));
}

Ref pending_value() {
    PyObject *t, *v, *b;
    PyErr_Fetch(&t, &v, &b);
    PyErr_NormalizeException(&t, &v, &b);
    Ref type = t ? Ref::steal(t) : Ref();  // released with the value
    Ref tb = b ? Ref::steal(b) : Ref();
    return v ? Ref::steal(v) : Ref::none();
}

void log_pending(PyObject *obj, PyObject *logger_name, const char *where) {
    Ref text = pending_traceback_text(where);
    call_method(attr(obj, logger_name), common_names().error, text);
}

void print_pending(const char *where) {
    PyObject *type, *value, *tb;
    fetch_error(&type, &value, &tb, where);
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

void report_pending(PyObject *obj, PyObject *logger_name, const char *where) {
    Ref text;
    catch_error(
        [&] {
            text = pending_traceback_text(where);
            call_method(attr(obj, logger_name), common_names().error, text);
        },
        [&] {
            // The text could not be made (that error is reported) or not
            // logged (the text goes to sys.stderr, then the logging error).
            if (text) {
                KeptError failure;
                PyObject *err = PySys_GetObject("stderr");  // borrowed
                if (err && PyFile_WriteObject(text.get(), err, Py_PRINT_RAW) < 0) PyErr_Clear();
            }
            print_pending(where);
        });
}

}  // namespace safe
}  // namespace norvane
