// Small helpers that keep Python's own behaviour: truth values, assertions
// that honour "python -O", JSON through the json module, logging, sleeping
// and threads, and traceback text.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace norvane {
namespace py = pybind11;

// bool(obj), with Python's errors passed on.
bool truthy(py::handle obj);

// Python's "assert cond, msg": raises AssertionError(msg) unless the
// interpreter runs with assertions disabled (sys.flags.optimize).
bool assertions_enabled();
void py_assert(bool cond, py::object msg);
void py_assert(bool cond, const char *msg);

// a == b and a != b as the interpreter evaluates them: the operator's own
// result taken as a truth value (no identity shortcut). The raw form takes
// the operator (Py_EQ, Py_NE) and returns -1 with the error pending.
int compare_raw(PyObject *a, PyObject *b, int op);
bool py_eq(py::handle a, py::handle b);
bool py_ne(py::handle a, py::handle b);
// a == b as the interpreter's containers compare (an identical object counts
// as equal, as in "in" and list.count); -1 with the error pending.
inline int same_or_equal(PyObject *a, PyObject *b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

// o.<name>, or None when o has no such attribute. The raw form returns a new
// reference, or NULL with the error pending for any other failure.
PyObject *attr_or_none(PyObject *o, PyObject *name);
py::object attr_or_none(py::handle o, PyObject *name);

// resp.status_code == 200 for a reply of the HTTP library. The raw form
// returns -1 with the error pending, for frames that hold references by hand.
int status_ok_raw(PyObject *resp);
bool status_ok(py::handle resp);

// "x and len(x) > 0": False for a false x, TypeError for a true x without a length.
bool present_and_nonempty(py::handle x);

// Raises a Python exception of the given type with the message.
[[noreturn]] void raise(PyObject *type, py::object msg);
[[noreturn]] void raise(PyObject *type, const char *msg);
[[noreturn]] void not_implemented(const char *what);

// json.dumps(obj) with default settings / json.loads(text).
py::object json_dumps(py::handle obj);
py::object json_loads(py::handle text);

// The format of the log lines every module writes.
inline constexpr char LOG_FORMAT[] = "[%(asctime)-15s] %(message)s";

// logging.basicConfig(format=LOG_FORMAT) and logging.getLogger(name).
void basic_config();
py::object get_logger(const char *name);

// cachetools.cached(cache, key=key, lock=threading.RLock())(fn); a None key
// leaves cachetools' default key. The lock is reentrant because cachetools
// holds it while it hashes and compares the key (which may be a user object
// with Python __hash__/__eq__) and while it drops expired entries (which may
// run finalizers): any of these that calls a cached function again on the
// same thread would deadlock a plain Lock.
py::object cached_function(py::object cache, py::object key, py::object fn);

// time.sleep(seconds): releases the GIL and stays interruptible.
void sleep_seconds(double seconds);

// threading.Thread(target=target, name=name, args=args, daemon=daemon),
// started; returns it. args None is not passed.
py::object start_thread(py::object target, const char *name, bool daemon, py::object args = py::none());

// The same without daemon, so that the thread inherits the flag of the thread
// that starts it. thread_class None is threading.Thread, looked up now; a
// module that reaches threading through its own attribute passes its Thread.
py::object start_thread_inherit(py::object target, const char *name, py::object args,
                                py::object thread_class = py::none());

// Tracebacks of caught errors. An error raised in our C++ code has no
// traceback, and a report of it would show the error line alone. Such an error
// gets one traceback entry, named where (the handler or operation that caught
// it, e.g. "QuoteApi._on_ws_data"), as compiled extensions do; an error that
// has a traceback keeps it unchanged.

// (type, value, traceback) of a caught error; a missing type or value is None.
py::tuple exc_info(py::error_already_set &err, const char *where);

// "".join(traceback.format_exception(type, value, tb)) of a caught error.
std::string traceback_text(py::error_already_set &err, const char *where);

// The same for code that holds its references by hand: takes the pending
// error (PyErr_Fetch), normalised, into *type, *value and *tb, with the entry
// added when it has no traceback. No error is left pending.
void fetch_error(PyObject **type, PyObject **value, PyObject **tb, const char *where);

}  // namespace norvane
