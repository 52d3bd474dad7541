// Small helpers that keep Python's own behaviour: assertions that honour
// "python -O", comparisons as the interpreter makes them, the logging set-up,
// cached functions and the traceback of a caught error. The raw forms here
// hold no reference of their own; the safe:: forms of exit_safe.hpp build on
// them.
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace py = pybind11;

// False when the interpreter runs with assertions disabled (sys.flags.optimize).
bool assertions_enabled();

// a == b and a != b as the interpreter evaluates them: the operator's own
// result taken as a truth value (no identity shortcut). Takes the operator
// (Py_EQ, Py_NE) and returns -1 with the error pending.
int compare_raw(PyObject *a, PyObject *b, int op);
// a == b as the interpreter's containers compare (an identical object counts
// as equal, as in "in" and list.count); -1 with the error pending.
inline int same_or_equal(PyObject *a, PyObject *b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

// o.<name> as a new reference, or None when o has no such attribute; NULL
// with the error pending for any other failure.
PyObject *attr_or_none(PyObject *o, PyObject *name);

// resp.status_code == 200 for a reply of the HTTP library; -1 with the error
// pending.
int status_ok_raw(PyObject *resp);

// The format of the log lines every module writes.
inline constexpr char LOG_FORMAT[] = "[%(asctime)-15s] %(message)s";

// logging.basicConfig(format=LOG_FORMAT), when a module is imported.
void basic_config();

// cachetools.cached(cache, key=key, lock=threading.RLock())(fn), when a module
// is imported; a None key leaves cachetools' default key. The lock is
// reentrant because cachetools holds it while it hashes and compares the key
// (which may be a user object with Python __hash__/__eq__) and while it drops
// expired entries (which may run finalizers): any of these that calls a
// cached function again on the same thread would deadlock a plain Lock.
py::object cached_function(py::object cache, py::object key, py::object fn);

// Tracebacks of caught errors. An error raised in our C++ code has no
// traceback, and a report of it would show the error line alone. Such an error
// gets one traceback entry, named where (the handler or operation that caught
// it, e.g. "QuoteApi._on_ws_data"), as compiled extensions do; an error that
// has a traceback keeps it unchanged.
// Takes the pending error (PyErr_Fetch), normalised, into *type, *value and
// *tb, with the entry added when it has no traceback. No error is left pending.
void fetch_error(PyObject **type, PyObject **value, PyObject **tb, const char *where);

}  // namespace norvane
