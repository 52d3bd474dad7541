#include "common/fast_method.hpp"

#include "common/pycache.hpp"

namespace norvane {

namespace {
PyObject *g_types = nullptr;  // "Class.name" -> (parameter types, result type); kept for the process
}  // namespace

py::object operation_types() {
    if (!g_types) g_types = keep(py::dict());
    return py::reinterpret_borrow<py::object>(g_types);
}

namespace detail_op {

namespace {
// The value of p's default literal. The module's import fails on a bad one
// (pybind11 makes ImportError of the exception), and the message names the
// operation and the parameter, which literal_eval's own error cannot.
py::object default_value(const py::object &literal_eval, const std::string &qualname, const Param &p) {
    try {
        return literal_eval(p.default_);
    } catch (py::error_already_set &err) {
        std::string why = py::str(err.type().attr("__name__")).cast<std::string>() + ": " +
                          py::str(err.value()).cast<std::string>();
        throw py::import_error(qualname + ": the default of " + p.name + " is not a Python literal: " + p.default_ +
                               " (" + why + ")");
    }
}
}  // namespace

std::string bind(Bound &b, const char *name, const std::string &qualname, const Param *params, int n,
                 const char *kwargs_name, bool method, int positional) {
    // Kept for the process, as the method that uses them is.
    auto **names = new const char *[static_cast<size_t>(n > 0 ? n : 1)];
    auto **defaults = new PyObject *[static_cast<size_t>(n > 0 ? n : 1)];
    py::object literal_eval = py::module_::import("ast").attr("literal_eval");
    std::string sig = method ? "($self, /" : "(";
    for (int i = 0; i < n; ++i) {
        const Param &p = params[i];
        names[i] = p.name;
        defaults[i] = p.default_ ? keep(default_value(literal_eval, qualname, p)) : nullptr;
        if (i > 0 || method) sig += ", ";
        sig += p.name;
        if (p.default_) {
            sig += "=";
            sig += p.default_;
        }
        if (i + 1 == positional) sig += ", /";
    }
    if (kwargs_name) {
        if (n > 0 || method) sig += ", ";
        sig += "**";
        sig += kwargs_name;
    }
    sig += ")";
    b = Bound{name, names, defaults, positional, method};
    return sig;
}

void record(const std::string &qualname, const Param *params, int n, const char *kwargs_name,
            const char *kwargs_type, const char *returns) {
    py::list types;
    for (int i = 0; i < n; ++i) types.append(py::make_tuple(params[i].name, params[i].type));
    if (kwargs_name) types.append(py::make_tuple(std::string("**") + kwargs_name, kwargs_type));
    operation_types()[py::str(qualname)] = py::make_tuple(py::tuple(types), returns);
}

}  // namespace detail_op
}  // namespace norvane
