// Plain Python classes with C++ methods.
//
// Every public class of the package is an ordinary Python class made with
// type(name, bases, namespace): its base is object (or dict), its instances
// keep their state in __dict__, and users may subclass it without calling the
// base __init__. The methods are pybind11 functions; __init__ is a CPython
// method descriptor (held in an instancemethod, see def_method_def),
// because pybind11 treats any function named __init__ as a constructor of one
// of its own classes.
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

// Binds a C++ callable as an instance method; f takes self (py::object) first.
// sig is the text signature without the name, e.g. "(self, /, code, start=None)".
template <typename F, typename... Extra>
void def_method(py::object cls, const char *name, F &&f, const char *sig, const char *doc,
                Extra &&...extra) {
    std::string d = signed_doc(name, sig, doc);
    py::cpp_function fn(std::forward<F>(f), py::name(name), py::is_method(cls), py::doc(d.c_str()),
                        std::forward<Extra>(extra)...);
    py::setattr(cls, name, fn);
}

// A C++ callable as a plain function object (not bound), e.g. for staticmethod
// or cachetools.cached; sig as for def_method.
template <typename F, typename... Extra>
py::object make_function(const char *name, F &&f, const char *sig, const char *doc, Extra &&...extra) {
    std::string d = signed_doc(name, sig, doc);
    return py::cpp_function(std::forward<F>(f), py::name(name), py::doc(d.c_str()),
                            std::forward<Extra>(extra)...);
}

// Sets cls.__init__ to a method descriptor that calls impl(self, *args, **kwargs)
// (cls.__dict__ holds it inside an instancemethod; cls.__init__ is the descriptor).
// Each class gives its own Tag type, which owns the trampoline and the impl.
// sig is the text signature without the name ("($self, /)" for no arguments).
template <typename Tag>
struct InitSlot {
    static PyObject *&impl() {
        static PyObject *f = nullptr;  // leaked on purpose: lives as long as the process
        return f;
    }
    static PyObject *call(PyObject *self, PyObject *args, PyObject *kwargs) {
        Py_ssize_t n = PyTuple_GET_SIZE(args);
        PyObject *full = PyTuple_New(n + 1);
        if (!full) return nullptr;
        Py_INCREF(self);
        PyTuple_SET_ITEM(full, 0, self);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *a = PyTuple_GET_ITEM(args, i);
            Py_INCREF(a);
            PyTuple_SET_ITEM(full, i + 1, a);
        }
        PyObject *r = PyObject_Call(impl(), full, kwargs);
        Py_DECREF(full);
        return r;
    }
};

void install_init_descriptor(py::object cls, PyCFunctionWithKeywords tramp, const char *sig);

template <typename Tag, typename F, typename... Extra>
void def_init(py::object cls, F &&f, const char *sig, Extra &&...extra) {
    // Named "<Class>.__init__" for error messages; plain "__init__" would make
    // pybind11 treat it as a constructor of one of its own classes.
    static std::string name = py::str(cls.attr("__name__")).cast<std::string>() + ".__init__";
    py::cpp_function fn(std::forward<F>(f), py::name(name.c_str()), std::forward<Extra>(extra)...);
    InitSlot<Tag>::impl() = keep(std::move(fn));
    install_init_descriptor(cls, &InitSlot<Tag>::call, sig);
}

// Binds a C function as a CPython method descriptor of cls (flags as in a
// PyMethodDef, e.g. METH_NOARGS). Used for thread bodies that block until the
// process ends: when the interpreter exits, CPython ends such a daemon thread
// inside the blocking call by unwinding its stack without the GIL, so nothing
// on that stack may own a Python reference (no pybind11 dispatcher, no
// py::object); these bodies hold their references by hand.
void def_raw_method(py::object cls, const char *name, PyCFunction fn, int flags, const char *sig,
                    const char *doc);
// The same for a PyMethodDef of the caller's, which must live for the process.
// One named "__init__" is stored inside an instancemethod (why: in the .cpp).
void def_method_def(py::handle cls, PyMethodDef *def);

// cls.name = staticmethod(fn)
void def_static(py::object cls, const char *name, py::object fn);

}  // namespace norvane
