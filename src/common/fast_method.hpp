// The raw-method binder for methods that run on the client's threads, or are
// called from a callback, and for the hot path:
//
//   def_fast<F, N>(cls, name, names, defaults, sig[, doc])
//   def_fast<F, N, true>(...)          the same with **kwargs
//   fast_function<F, N>(name, names, defaults, sig[, doc])
//
// binds R F(py::handle self, py::handle *args) (R is safe::Ref or py::object)
// with CPython's fast calling convention: positional or keyword arguments
// named by names[0..N), missing ones taken from defaults (nullptr: required),
// with **kwargs the other keywords as a new dict in args[N]. The arguments
// are borrowed from the caller; this frame owns nothing but that dict, and
// holds it as a safe::Ref (see exit_safe.hpp). The binding errors are the
// interpreter's TypeError. fast_function makes a plain function object whose
// first argument stands for self (F gets a null self).
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "common/exit_safe.hpp"
#include "common/pyclass.hpp"

namespace norvane {
namespace py = pybind11;

namespace detail_fast {
inline PyObject *result(safe::Ref &&r) { return r.release(); }
inline PyObject *result(py::object &&o) { return o.release().ptr(); }
}  // namespace detail_fast

template <auto F, int N, bool Kwargs = false>
struct FastMethod {
    static const char *fname;
    static const char *const *names;
    static PyObject *const *defaults;

    static PyObject *call(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
        py::handle a[N + 1];
        safe::Ref extra;
        if (nargs > N) {
            // self counted, as the interpreter counts it (a function has none)
            int own = self ? 1 : 0;
            PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd were given", fname, N + own,
                         N + own == 1 ? "" : "s", nargs + own);
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < nargs; ++i) a[i] = args[i];
        if constexpr (Kwargs) {
            PyObject *d = PyDict_New();
            if (!d) return nullptr;
            extra = safe::Ref::steal(d);
        }
        Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            int i = 0;
            for (; i < N; ++i)
                if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) break;
            if (i == N) {
                if constexpr (!Kwargs) {
                    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
                    return nullptr;
                }
                if (PyDict_SetItem(extra.get(), key, args[nargs + k]) < 0) return nullptr;
                continue;
            }
            if (a[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", fname, names[i]);
                return nullptr;
            }
            a[i] = args[nargs + k];
        }
        for (int i = 0; i < N; ++i) {
            if (a[i]) continue;
            if (!defaults[i]) {
                PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", fname, names[i]);
                return nullptr;
            }
            a[i] = defaults[i];
        }
        if constexpr (Kwargs) a[N] = extra.get();
        try {
            return detail_fast::result(F(self, a));
        } catch (safe::PyError &) {
            // the error is pending
        } catch (py::error_already_set &err) {
            err.restore();
        } catch (py::builtin_exception &err) {
            err.set_error();
        } catch (const std::exception &err) {
            PyErr_SetString(PyExc_RuntimeError, err.what());
        }
        // what the unwinding put off (see safe::decref)
        safe::release_deferred();
        return nullptr;
    }

    static PyMethodDef *method_def(const char *name, const char *const *names_, PyObject *const *defaults_,
                                   const char *sig, const char *doc) {
        // One binding per function: the names above serve every method made
        // from it, so a second one under other names would give the first
        // the second's messages and keywords.
        if (fname && (std::string(fname) != name || names != names_ || defaults != defaults_))
            throw std::logic_error(std::string("one function bound as ") + fname + " and as " + name);
        fname = name;
        names = names_;
        defaults = defaults_;
        // Lives for the process, like the classes and functions it makes.
        auto *def = new PyMethodDef;
        std::string d = signed_doc(name, sig, doc);
        char *text = new char[d.size() + 1];
        std::copy(d.c_str(), d.c_str() + d.size() + 1, text);
        def->ml_name = name;
        def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
        def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
        def->ml_doc = text;
        return def;
    }
};

template <auto F, int N, bool Kwargs>
const char *FastMethod<F, N, Kwargs>::fname = nullptr;
template <auto F, int N, bool Kwargs>
const char *const *FastMethod<F, N, Kwargs>::names = nullptr;
template <auto F, int N, bool Kwargs>
PyObject *const *FastMethod<F, N, Kwargs>::defaults = nullptr;

// A method that does nothing and returns None (the default of a callback):
// no_op<0>, no_op<1>, ... one instance per method (see method_def).
template <int I>
safe::Ref no_op(py::handle, py::handle *) {
    return safe::Ref::none();
}

// All arguments required.
inline PyObject *const *no_defaults() {
    static PyObject *none[16] = {};
    return none;
}

// names and defaults must live for the process (string literals, leaked arrays).
template <auto F, int N, bool Kwargs = false>
void def_fast(py::handle cls, const char *name, const char *const *names, PyObject *const *defaults,
              const char *sig, const char *doc = nullptr) {
    def_method_def(cls, FastMethod<F, N, Kwargs>::method_def(name, names, defaults, sig, doc));
}

template <auto F, int N, bool Kwargs = false>
void def_fast(py::handle cls, const char *name, const char *const *names, const char *sig,
              const char *doc = nullptr) {
    static_assert(N <= 16, "more arguments than no_defaults() has");
    def_fast<F, N, Kwargs>(cls, name, names, no_defaults(), sig, doc);
}

template <auto F, int N, bool Kwargs = false>
py::object fast_function(const char *name, const char *const *names, PyObject *const *defaults, const char *sig,
                         const char *doc = nullptr) {
    PyMethodDef *def = FastMethod<F, N, Kwargs>::method_def(name, names, defaults, sig, doc);
    PyObject *fn = PyCFunction_NewEx(def, nullptr, nullptr);
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

template <auto F, int N, bool Kwargs = false>
py::object fast_function(const char *name, const char *const *names, const char *sig, const char *doc = nullptr) {
    static_assert(N <= 16, "more arguments than no_defaults() has");
    return fast_function<F, N, Kwargs>(name, names, no_defaults(), sig, doc);
}

// -- declared operations -------------------------------------------------------
//
// An operation is declared once, as an Op: its name, its parameters (name,
// type, default), its result type and its documentation:
//
//   inline constexpr Op<2> GET_PRICE{"get_price",
//       {{"security_codes", "Union[str, List[str]]"}, {"start_date", "Optional[str]", "None"}},
//       "Optional[pandas.DataFrame]", doc_get_price};
//   def_op<&get_price, GET_PRICE>(cls);
//
// From it come the binder's argument names and defaults (a default is the
// Python literal's value, made once when the module is imported and shared by
// every call, as a Python default is), the text signature
// "($self, /, security_codes, start_date=None)", and the types of the
// module's stub (tools/gen_stubs.py reads them from the module's
// __operation_types__: "Class.name" -> (parameter types, result type)).
struct Param {
    const char *name;
    const char *type;                // as a stub writes it: "str", "Optional[int]", ...
    const char *default_ = nullptr;  // a Python literal ("None", "'CN'", "False"); null: required
};

// N parameters; Kwargs: the operation also takes **kwargs, whose values are
// of kwargs_type.
template <int N, bool Kwargs = false>
struct Op {
    static constexpr int count = N;
    static constexpr bool kwargs = Kwargs;
    const char *name;
    Param params[N > 0 ? N : 1];  // N == 0: one unused entry
    const char *returns;
    const char *doc = nullptr;
    const char *kwargs_type = "Any";    // with Kwargs: the type of the values of **kwargs
    const char *kwargs_name = "kwargs";  // and its name
};

namespace detail_op {
// The parts of an operation that the binder keeps for the process.
struct Bound {
    const char *const *names;
    PyObject *const *defaults;
    std::string sig;
};
// with_self: the text signature starts with "$self, /" (a method).
// first_positional: the first parameter is positional-only ("(self, /, ...)"),
// for a function that stands for a method (a cached one).
Bound bind(const Param *params, int n, const char *kwargs_name, bool with_self, bool first_positional = false);
// Records the types of qualname ("Class.name", or "name" for a function).
void record(const std::string &qualname, const Param *params, int n, const char *kwargs_name,
            const char *kwargs_type, const char *returns);
}  // namespace detail_op

// The module's record of its operations' types (made at the first use; the
// module body stores it as __operation_types__).
py::object operation_types();

// Binds the declared operation Decl as a method of cls (F as for def_fast).
template <auto F, const auto &Decl>
void def_op(py::handle cls) {
    using D = std::decay_t<decltype(Decl)>;
    constexpr int N = D::count;
    constexpr bool K = D::kwargs;
    const char *kwargs_name = K ? Decl.kwargs_name : nullptr;
    detail_op::Bound b = detail_op::bind(Decl.params, N, kwargs_name, true);
    def_method_def(cls, FastMethod<F, N, K>::method_def(Decl.name, b.names, b.defaults, b.sig.c_str(), Decl.doc));
    std::string qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + Decl.name;
    detail_op::record(qualname, Decl.params, N, kwargs_name, Decl.kwargs_type, Decl.returns);
}

// The declared operation Decl as a plain function object (F gets a null
// self), for a staticmethod, or, with first_positional, for a function that
// takes the instance as its first, positional-only parameter (cachetools
// wraps such a function, and the class holds the wrapper); its types are
// recorded under qualname.
template <auto F, const auto &Decl>
py::object fast_op(const char *qualname, bool first_positional = false) {
    using D = std::decay_t<decltype(Decl)>;
    constexpr int N = D::count;
    constexpr bool K = D::kwargs;
    const char *kwargs_name = K ? Decl.kwargs_name : nullptr;
    detail_op::Bound b = detail_op::bind(Decl.params, N, kwargs_name, false, first_positional);
    PyMethodDef *def = FastMethod<F, N, K>::method_def(Decl.name, b.names, b.defaults, b.sig.c_str(), Decl.doc);
    detail_op::record(qualname, Decl.params, N, kwargs_name, Decl.kwargs_type, Decl.returns);
    PyObject *fn = PyCFunction_NewEx(def, nullptr, nullptr);
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

}  // namespace norvane
