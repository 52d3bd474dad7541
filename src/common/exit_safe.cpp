/*
 * Builds common Python steps (calls, JSON, loggers, threads) with temporaries held in a Ref. An
 * error raised here has two halves: fail sets the interpreter's pending error, then throws PyError
 * to unwind the C++ frames. The last functions go the other way and take the pending error out of
 * the interpreter, as a text, a value or a log entry. The caller must hold the GIL throughout.
 */
#include "common/exit_safe.hpp"

#include "common/pycache.hpp"
#include "common/pyutil.hpp"

namespace norvane {
namespace safe {

Ref call_with(PyObject *f, PyObject *args, PyObject *kwargs) {
    return Ref::steal(PyObject_Call(f, args, kwargs));
}

Ref dict() { return Ref::steal(PyDict_New()); }

Ref module_attr(PyObject *module, const char *name) { return Ref::steal(PyObject_GetAttrString(module, name)); }

Ref json_dumps(PyObject *o) { return call(module_attr(modules().json, "dumps"), o); }

Ref json_loads(PyObject *text) { return call(module_attr(modules().json, "loads"), text); }

Ref get_logger(const char *name) { return call(module_attr(modules().logging, "getLogger"), from_utf8(name)); }

void start_daemon_thread(PyObject *target, const char *name) {
    Ref thread_class = module_attr(modules().threading, "Thread");
    Ref kwargs = keywords("target", target, "name", from_utf8(name), "daemon", Py_True);
    Ref thread = call_with(thread_class, tuple(), kwargs);
    Ref started = call_method(thread, ::norvane::common_names().start);
}

Ref start_thread(PyObject *target, const char *name, PyObject *args, Daemon daemon, PyObject *thread_class) {
    Ref cls = thread_class ? Ref::borrow(thread_class) : module_attr(modules().threading, "Thread");
    Ref kwargs = keywords("target", target, "name", from_utf8(name));
    if (args) set_item(kwargs, "args", args);
    // With inherit the keyword is left out, and Thread copies the daemon flag of the thread that
    // creates it; passing False would force a non-daemon thread even under a daemon parent.
    if (daemon != Daemon::inherit) set_item(kwargs, "daemon", daemon == Daemon::yes ? Py_True : Py_False);
    Ref thread = call_with(cls, tuple(), kwargs);
    Ref started = call_method(thread, ::norvane::common_names().start);
    return thread;
}

void install_logger(PyObject *owner, PyObject *attr_name, const char *logger_name, PyObject *level) {
    PyObject *logging = modules().logging;
    // basicConfig does nothing when the root logger already has handlers, so an application's own
    // logging set-up stays in force.
    call_with(module_attr(logging, "basicConfig"), tuple(), keywords("format", from_utf8(LOG_FORMAT)));
    set_attr(owner, attr_name, call(module_attr(logging, "getLogger"), from_utf8(logger_name)));
    Ref done = call_method(attr(owner, attr_name), ::norvane::common_names().setLevel, level);
}

void fail(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw PyError();
}

void check(bool cond, const char *msg) {
    // As with Python's assert, a false cond passes silently when assertions are off, so code after
    // a check cannot rely on it.
    if (!cond && assertions_enabled()) fail(PyExc_AssertionError, msg);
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
    // With nothing pending the three parts are None, and the text is "NoneType: None" rather than
    // an error.
    Ref lines = call(attr(modules().traceback, common_names().format_exception), err.type, err.value, err.tb);
    Ref empty = from_utf8("");
    return Ref::steal(PyUnicode_Join(empty.get(), lines.get()));
}

Ref pending_value() {
    PyObject *t, *v, *b;
    PyErr_Fetch(&t, &v, &b);
    // The fetched value may still be a bare message: after fail(PyExc_ValueError, "x") it can be
    // the str "x", which this turns into ValueError("x").
    PyErr_NormalizeException(&t, &v, &b);
    Ref type = t ? Ref::steal(t) : Ref();  // released with the value
    Ref tb = b ? Ref::steal(b) : Ref();
    return v ? Ref::steal(v) : Ref::none();
}

void log_pending(PyObject *obj, PyObject *logger_name, const char *where) {
    // Comes first because it clears the pending error; the attribute lookup and the call below
    // must not start with one set.
    Ref text = pending_traceback_text(where);
    call_method(attr(obj, logger_name), common_names().error, text);
}

}  // namespace safe
}  // namespace norvane
