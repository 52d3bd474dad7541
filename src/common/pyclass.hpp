// Plain Python classes with C++ methods.
//
// Every public class of the package is an ordinary Python class made with
// type(name, bases, namespace): its base is object (or dict), its instances
// keep their state in __dict__, and users may subclass it without calling the
// base __init__. The methods are CPython method descriptors of plain C
// functions (fast_method.hpp binds the declared operations, def_raw_method
// below the rest): pybind11's own binder would
// own references in its frame while a method runs, which the interpreter's
// exit may unwind without the GIL (exit_safe.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "common/pycache.hpp"

namespace norvane {
namespace py = pybind11;

// type(name, bases, {"__module__": module, "__qualname__": name}); no __doc__.
py::object make_class(const char *module, const char *name, py::tuple bases = py::tuple());

// The raw form, for the functions that are no declared operation: the hooks
// whose arguments a library fixes and that parse them themselves (methods
// that override one of requests, websocket-client, socket or http.server,
// the cache key of a loader, a weak-reference callback, the fork hook), and
// the bodies of the client's threads (METH_NOARGS), which return the pending
// error as NULL themselves. Both hold their references as safe::Ref or by
// hand (exit_safe.hpp): they may run on a daemon thread. fn is a C function
// with the flags of a PyMethodDef (METH_NOARGS, METH_O, METH_VARARGS, ...);
// sig its text signature ("($self, /)"; null: none), which CPython shows to
// inspect.signature and help() and strips from __doc__, so that __doc__ is
// exactly doc (None when doc is null or empty). def_raw_method binds it as a
// method of cls; raw_function makes it a plain function object.
void def_raw_method(py::handle cls, const char *name, PyCFunction fn, int flags, const char *sig,
                    const char *doc);
py::object raw_function(const char *name, PyCFunction fn, int flags, const char *sig, const char *doc);

// The PyMethodDef of both binders, kept for the process (sig and doc as
// above), and the method descriptor of one set on cls. One named "__init__"
// is stored inside an instancemethod (why: in the .cpp). A function made
// with data of its own (the socket it overrides a method of, a closure
// tuple) is PyCFunction_NewEx(def, data, nullptr) of such a PyMethodDef.
PyMethodDef *method_def(const char *name, PyCFunction fn, int flags, const char *sig, const char *doc);

// fn as the PyCFunction of a PyMethodDef (with METH_KEYWORDS or
// METH_FASTCALL it takes more arguments than PyCFunction says).
template <typename R, typename... A>
PyCFunction c_function(R (*fn)(A...)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}
void def_method_def(py::handle cls, PyMethodDef *def);

// cachetools.cached(cache, key=key, lock=threading.RLock())(fn), when a module
// is imported; a None key leaves cachetools' default key. The lock is
// reentrant because cachetools holds it while it hashes and compares the key
// (which may be a user object with Python __hash__/__eq__) and while it drops
// expired entries (which may run finalizers): any of these that calls a
// cached function again on the same thread would deadlock a plain Lock.
py::object cached_function(py::object cache, py::object key, py::object fn);

// cls.name = staticmethod(fn)
void def_static(py::object cls, const char *name, py::object fn);

}  // namespace norvane
