#include "common/pyutil.hpp"

#include <frameobject.h>

#include "common/pycache.hpp"

#include <utility>

namespace norvane {

bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool assertions_enabled() {
    static const bool enabled = [] {
        py::object flags = module_attr(modules().sys, "flags");
        return !truthy(flags.attr("optimize"));
    }();
    return enabled;
}

void raise(PyObject *type, py::object msg) {
    PyErr_SetObject(type, msg.ptr());
    throw py::error_already_set();
}

void raise(PyObject *type, const char *msg) { raise(type, py::str(msg)); }

void not_implemented(const char *what) { raise(PyExc_NotImplementedError, what); }

void py_assert(bool cond, py::object msg) {
    if (!cond && assertions_enabled()) raise(PyExc_AssertionError, std::move(msg));
}

void py_assert(bool cond, const char *msg) {
    if (!cond && assertions_enabled()) raise(PyExc_AssertionError, msg);
}

int compare_raw(PyObject *a, PyObject *b, int op) {
    PyObject *r = PyObject_RichCompare(a, b, op);
    if (!r) return -1;
    int truth = PyObject_IsTrue(r);
    Py_DECREF(r);
    return truth;
}

namespace {
bool compare(py::handle a, py::handle b, int op) {
    int r = compare_raw(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
}  // namespace

bool py_eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

bool py_ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }

PyObject *attr_or_none(PyObject *o, PyObject *name) {
    PyObject *value = PyObject_GetAttr(o, name);
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_NONE;
}

py::object attr_or_none(py::handle o, PyObject *name) {
    PyObject *value = attr_or_none(o.ptr(), name);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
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

bool status_ok(py::handle resp) {
    int r = status_ok_raw(resp.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool present_and_nonempty(py::handle x) {
    if (!truthy(x)) return false;
    Py_ssize_t n = PyObject_Length(x.ptr());
    if (n < 0) throw py::error_already_set();
    return n > 0;
}

py::object json_dumps(py::handle obj) { return module_attr(modules().json, "dumps")(obj); }

py::object json_loads(py::handle text) { return module_attr(modules().json, "loads")(text); }

void basic_config() {
    module_attr(modules().logging, "basicConfig")(py::arg("format") = LOG_FORMAT);
}

py::object get_logger(const char *name) { return module_attr(modules().logging, "getLogger")(name); }

py::object cached_function(py::object cache, py::object key, py::object fn) {
    py::object cached = module_attr(modules().cachetools, "cached");
    py::object lock = module_attr(modules().threading, "RLock")();
    py::object decorator = key.is_none() ? cached(cache, py::arg("lock") = lock)
                                         : cached(cache, py::arg("key") = key, py::arg("lock") = lock);
    return decorator(fn);
}

void sleep_seconds(double seconds) { module_attr(modules().time, "sleep")(seconds); }

namespace {
py::object new_thread(py::object thread_class, py::object target, const char *name, py::object args,
                      py::object daemon) {
    if (thread_class.is_none()) thread_class = module_attr(modules().threading, "Thread");
    py::dict kwargs;
    kwargs["target"] = target;
    kwargs["name"] = name;
    if (!args.is_none()) kwargs["args"] = args;
    if (!daemon.is_none()) kwargs["daemon"] = daemon;
    py::object thread = thread_class(**kwargs);
    thread.attr("start")();
    return thread;
}
}  // namespace

py::object start_thread(py::object target, const char *name, bool daemon, py::object args) {
    return new_thread(py::none(), std::move(target), name, std::move(args), py::bool_(daemon));
}

py::object start_thread_inherit(py::object target, const char *name, py::object args, py::object thread_class) {
    return new_thread(std::move(thread_class), std::move(target), name, std::move(args), py::none());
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

py::tuple exc_info(py::error_already_set &err, const char *where) {
    auto part = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none()); };
    py::object tb = part(err.trace());
    if (tb.is_none()) {
        PyObject *made = new_traceback(err.value().ptr(), where);
        if (made) tb = py::reinterpret_steal<py::object>(made);
    }
    return py::make_tuple(part(err.type()), part(err.value()), tb);
}

std::string traceback_text(py::error_already_set &err, const char *where) {
    py::object lines = module_attr(modules().traceback, "format_exception")(*exc_info(err, where));
    return py::str("").attr("join")(lines).cast<std::string>();
}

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
