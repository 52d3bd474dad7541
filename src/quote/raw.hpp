// Plain CPython helpers for the code that runs on the client's own threads.
//
// At interpreter exit a daemon thread that tries to take the GIL back is
// ended by the interpreter with a forced unwind of its stack. Any C++ object
// on that stack that releases a Python reference in its destructor would then
// touch the interpreter without the GIL. The thread bodies and the frame
// handler therefore hold their references by hand or as safe::Ref (a stack
// unwound at exit simply leaks them), with no pybind11 frame in between: the
// thread bodies are plain CPython methods, the frame handler is bound with
// def_op.
#pragma once

#include <Python.h>

#include "common/exit_safe.hpp"

namespace norvane {
namespace quote {
namespace raw {

// Calls self.<name>(ctx, arg) when that attribute is set (true in a truth
// test), with ctx read from self._ctx at the call. 1: called, 0: not set,
// -1: error pending.
int call_if_set(PyObject *self, PyObject *name, PyObject *arg);

}  // namespace raw
}  // namespace quote
}  // namespace norvane
