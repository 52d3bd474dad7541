// Plain Python classes with C++ methods.
//
// Every public class of the package is an ordinary Python class made with
// type(name, bases, namespace): its base is object (or dict), its instances
// keep their state in __dict__, and users may subclass it without calling the
// base __init__. The methods are CPython method descriptors of plain C
// functions (fast_method.hpp binds most of them): pybind11's own binder would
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

// "name" + sig + "\n--\n\n" + doc: CPython takes the first part as
// __text_signature__ (so inspect.signature and help() work) and strips it
// from __doc__, which then is exactly doc, or None when doc is null/empty.
std::string signed_doc(const char *name, const char *sig, const char *doc);

// Binds a C function as a CPython method descriptor of cls (flags as in a
// PyMethodDef, e.g. METH_NOARGS). Used for thread bodies that block until the
// process ends and parse their own arguments: when the interpreter exits,
// CPython ends such a daemon thread inside the blocking call by unwinding its
// stack without the GIL, so nothing on that stack may own a pybind11 object;
// these bodies hold their references as safe::Ref or by hand (exit_safe.hpp).
void def_raw_method(py::object cls, const char *name, PyCFunction fn, int flags, const char *sig,
                    const char *doc);
// The same for a PyMethodDef of the caller's, which must live for the process.
// One named "__init__" is stored inside an instancemethod (why: in the .cpp).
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
