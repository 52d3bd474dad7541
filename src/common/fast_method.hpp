// The declared operations and their binder.
//
// An operation is declared once, as an Op: its name, its parameters (name,
// type, default), its result type and its docstring:
//
//   inline constexpr Op<2> GET_PRICE{"get_price",
//       {{"security_codes", "Union[str, List[str]]"}, {"start_date", "Optional[str]", "None"}},
//       "Optional[pandas.DataFrame]", "<the docstring>"};
//
// and bound to a function that takes self and each parameter by name, in
// the declaration's order:
//
//   Ref get_price(Arg self, Arg security_codes, Arg start_date);
//   def_op<&get_price, GET_PRICE>(cls);
//
// A method's first parameter is always `Arg self` (`[[maybe_unused]] Arg
// self` when the body does not use it); a function made by fast_op takes an
// unnamed first Arg instead (its own self, null). A parameter's name may end
// in "_" when the body keeps its converted value under the plain name
// (`Arg codes_`), or be a comment when unused (`Arg /*flag*/`).
//
// What checks that the three agree:
//   - the compiler: an Op<N> lists N parameters, and the function takes
//     self and one Arg per parameter (one more with **kwargs), all Args;
//   - tests/test_operations.py: every def_op / fast_op in src is read, and
//     each prototype and definition of its function names the parameters as
//     the declaration does, in order (a swap or a rename fails it);
//   - -Wmissing-declarations (an error in CI): a definition outside an
//     anonymous namespace needs a prior declaration, so one that no longer
//     matches its header's prototype fails the build instead of the import;
//   - the import: a default that is not a Python literal fails it, naming
//     the operation and the parameter;
//   - tests/test_stubs.py: every type of the stubs is evaluated.
//
// Which form binds what. The declared form (def_op, fast_op, def_no_ops)
// binds the methods of the package's own classes and the functions they
// hold: public or private, the callbacks' defaults, the handlers that the
// WebSocket app is handed, the static and the cached functions; their types
// go to the stubs. The raw form (pyclass.hpp: method_def, def_raw_method,
// raw_function) binds the rest, whose arguments a library fixes or which
// no one calls by name: methods that override one of a library's class
// (requests, urllib, websocket-client, http.server, __setattr__), hooks
// (a cachetools key, a weak-reference callback, a fork hook), and the
// bodies of the clients' threads, which block until the process ends and
// hold their references as exit_safe.hpp says.
//
// From the declaration come the binder's argument names and defaults (a
// default is the Python literal's value, made once when the module is
// imported and shared by every call, as a Python default is), the text
// signature "($self, /, security_codes, start_date=None)", the docstring,
// and the types of the module's stub (tools/gen_stubs.py reads them from the
// module's __operation_types__: "Class.name" -> (parameter types, result
// type)).
//
// The binder uses CPython's fast calling convention: positional or keyword
// arguments, missing ones taken from the defaults, with **kwargs the other
// keywords as a new dict. The arguments are borrowed from the caller; the
// binder's frame owns nothing but that dict, held as a safe::Ref
// (exit_safe.hpp). The binding errors are the interpreter's TypeError.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "common/exit_safe.hpp"
#include "common/pyclass.hpp"

namespace norvane {
namespace py = pybind11;

// An argument of a bound function, borrowed from the caller.
using Arg = py::handle;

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
    const char *doc = nullptr;           // null: __doc__ is None
    const char *kwargs_type = "Any";     // with Kwargs: the type of the values of **kwargs
    const char *kwargs_name = "kwargs";  // and its name
};

namespace detail_op {
// What the binder keeps of an operation, for the process.
struct Bound {
    const char *name = nullptr;
    const char *const *names = nullptr;
    PyObject *const *defaults = nullptr;  // null: required
    int positional = 0;  // how many of the first parameters are positional-only
    bool method = false;  // self is the instance (counted in the messages, as the interpreter counts it)
};

// Fills b from the declared parameters of qualname ("Class.name") and
// returns the text signature; a default that is not a Python literal throws
// ImportError naming the operation and the parameter.
std::string bind(Bound &b, const char *name, const std::string &qualname, const Param *params, int n,
                 const char *kwargs_name, bool method, int positional);
// Records the types of qualname ("Class.name").
void record(const std::string &qualname, const Param *params, int n, const char *kwargs_name,
            const char *kwargs_type, const char *returns);
// Puts the arguments of a call in a[0..n) (n: the declared count, known to
// the compiler; the dict of other keywords, held by extra, in a[n]); false with
// the TypeError set.
template <int n, bool kwargs>
bool parse(const Bound &b, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Arg *a, safe::Ref &extra) {
    if (nargs > n) {
        // self counted, as the interpreter counts it (a function has none)
        int own = b.method ? 1 : 0;
        PyErr_Format(PyExc_TypeError, "%s() takes %d positional argument%s but %zd were given", b.name, n + own,
                     n + own == 1 ? "" : "s", nargs + own);
        return false;
    }
    for (int i = 0; i < n; ++i) a[i] = i < nargs ? args[i] : nullptr;
    if constexpr (kwargs) {
        PyObject *d = PyDict_New();
        if (!d) return false;
        extra = safe::Ref::steal(d);
    }
    Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nk; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        int i = b.positional;
        for (; i < n; ++i)
            if (PyUnicode_CompareWithASCIIString(key, b.names[i]) == 0) break;
        if (i == n) {
            if constexpr (!kwargs) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", b.name, key);
                return false;
            }
            if (PyDict_SetItem(extra.get(), key, args[nargs + k]) < 0) return false;
            continue;
        }
        if (a[i]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", b.name, b.names[i]);
            return false;
        }
        a[i] = args[nargs + k];
    }
    for (int i = 0; i < n; ++i) {
        if (a[i]) continue;
        if (!b.defaults[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", b.name, b.names[i]);
            return false;
        }
        a[i] = b.defaults[i];
    }
    if constexpr (kwargs) a[n] = extra.get();
    return true;
}

// True when the list of d has exactly D::count entries.
template <typename D>
constexpr bool listed(const D &d) {
    for (int i = 0; i < (D::count > 0 ? D::count : 1); ++i)
        if ((d.params[i].name != nullptr) != (i < D::count)) return false;
    return true;
}

// The number of parameters of a function, all of them Args.
template <typename T>
struct Takes {
    static constexpr int args = -1;
};
template <typename R, typename... A>
struct Takes<R (*)(A...)> {
    static constexpr int args = (std::is_same_v<A, Arg> && ...) ? static_cast<int>(sizeof...(A)) : -1;
};

template <auto F, const auto &Decl>
struct Binder {
    using D = std::decay_t<decltype(Decl)>;
    static constexpr int N = D::count + (D::kwargs ? 1 : 0);
    static_assert(listed(Decl), "the declaration lists another number of parameters than its Op<N>");
    static_assert(Takes<decltype(F)>::args == 1 + N,
                  "the function takes self and one Arg per declared parameter (and one for **kwargs)");
    static inline Bound bound;

    static PyObject *call(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
        Arg a[N > 0 ? N : 1];
        safe::Ref extra;
        if (!parse<D::count, D::kwargs>(bound, args, nargs, kwnames, a, extra)) return nullptr;
        return invoke(self, a, std::make_index_sequence<N>());
    }
    template <std::size_t... I>
    static PyObject *invoke(PyObject *self, [[maybe_unused]] Arg *a, std::index_sequence<I...>) {
        try {
            return F(self, a[I]...).release();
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
    // The method definition of Decl as an attribute of cls, its types
    // recorded under "Class.name"; positional: how many of the first
    // parameters are positional-only.
    static PyMethodDef *def(py::handle cls, bool method, int positional) {
        std::string qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + Decl.name;
        const char *kwargs_name = D::kwargs ? Decl.kwargs_name : nullptr;
        std::string sig =
            detail_op::bind(bound, Decl.name, qualname, Decl.params, D::count, kwargs_name, method, positional);
        detail_op::record(qualname, Decl.params, D::count, kwargs_name, Decl.kwargs_type, Decl.returns);
        return method_def(Decl.name, c_function(&call), METH_FASTCALL | METH_KEYWORDS, sig.c_str(), Decl.doc);
    }
};

template <std::size_t>
using ArgAt = Arg;
template <typename Seq>
struct Ignore;
template <std::size_t... I>
struct Ignore<std::index_sequence<I...>> {
    static safe::Ref call(Arg, ArgAt<I>...) { return safe::Ref::none(); }
};
}  // namespace detail_op

// The module's record of its operations' types (made at the first use; the
// module body stores it as __operation_types__).
py::object operation_types();

// Binds F as the method Decl of cls.
template <auto F, const auto &Decl>
void def_op(py::handle cls) {
    def_method_def(cls, detail_op::Binder<F, Decl>::def(cls, true, 0));
}

// F as a plain function object (its self is null) that cls holds as Decl's
// name: a static method, or, positional 1, a function that takes the
// instance as its first, positional-only parameter (cachetools wraps such a
// function, and the class holds the wrapper). The caller sets it on cls.
template <auto F, const auto &Decl>
py::object fast_op(py::handle cls, int positional = 0) {
    using B = detail_op::Binder<F, Decl>;
    PyObject *fn = PyCFunction_NewEx(B::def(cls, false, positional), nullptr, nullptr);
    if (!fn) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fn);
}

// The method that does nothing and returns None (a callback's default) for
// the declaration Decl (def_no_ops below binds them).
template <const auto &Decl>
inline constexpr auto no_op =
    &detail_op::Ignore<std::make_index_sequence<static_cast<std::size_t>(
        std::decay_t<decltype(Decl)>::count + (std::decay_t<decltype(Decl)>::kwargs ? 1 : 0))>>::call;

// The declared callbacks Decls as methods of cls that do nothing.
template <const auto &...Decls>
void def_no_ops(py::handle cls) {
    (def_op<no_op<Decls>, Decls>(cls), ...);
}

}  // namespace norvane
