// Plain CPython helpers for the code that runs on the client's own threads.
//
// At interpreter exit a daemon thread that tries to take the GIL back is
// ended by the interpreter with a forced unwind of its stack. Any C++ object
// on that stack that releases a Python reference in its destructor would then
// touch the interpreter without the GIL. The thread bodies and the frame
// handler therefore hold their references by hand (a stack unwound at exit
// simply leaks them) and are bound as plain CPython methods, with no pybind11
// frame in between.
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

#include "common/exit_safe.hpp"

namespace norvane {
namespace quote {
namespace raw {

// self.<name>, or a new reference to None when the attribute does not exist
// (NULL with an error set for any other failure).
using safe::attr_or_none;

// The reports below name where, the handler or thread body that caught the
// error, in the traceback of an error raised in our own code (fetch_error).

// The traceback text of the pending error, as traceback.format_exc() writes
// it; the error is cleared. NULL with a new error set when formatting fails.
PyObject *pending_traceback_text(const char *where);

// Prints the pending error's traceback to sys.stderr and clears it.
void print_pending(const char *where);

// Logs the pending error's traceback text at ERROR on self._log and clears it;
// when that fails, writes the text and the logging failure to sys.stderr.
void log_pending(PyObject *self, const char *where);

// Calls self.<name>(ctx, arg) when that attribute is set (true in a truth
// test), with ctx read from self._ctx at the call. 1: called, 0: not set,
// -1: error pending.
int call_if_set(PyObject *self, PyObject *name, PyObject *arg);

}  // namespace raw
}  // namespace quote
}  // namespace norvane
