#include "common/pyclass.hpp"

#include <cstring>

namespace norvane {

py::object make_class(const char *module, const char *name, py::tuple bases) {
    py::module_ builtins = py::module_::import("builtins");
    if (bases.empty()) bases = py::make_tuple(builtins.attr("object"));
    py::dict ns;
    ns["__module__"] = module;
    ns["__qualname__"] = name;
    return builtins.attr("type")(name, bases, ns);
}

std::string signed_doc(const char *name, const char *sig, const char *doc) {
    std::string d = name;
    d += sig;
    d += "\n--\n\n";
    if (doc) d += doc;
    return d;
}

void install_init_descriptor(py::object cls, PyCFunctionWithKeywords tramp, const char *sig) {
    // The PyMethodDef must outlive the class: the classes live for the process.
    auto *def = new PyMethodDef;
    std::string d = signed_doc("__init__", sig, nullptr);
    char *doc = new char[d.size() + 1];
    std::memcpy(doc, d.c_str(), d.size() + 1);
    def->ml_name = "__init__";
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tramp));
    def->ml_flags = METH_VARARGS | METH_KEYWORDS;
    def->ml_doc = doc;
    PyObject *descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
    if (!descr) throw py::error_already_set();
    py::setattr(cls, "__init__", py::reinterpret_steal<py::object>(descr));
}

void def_static(py::object cls, const char *name, py::object fn) {
    py::object sm = py::module_::import("builtins").attr("staticmethod")(fn);
    py::setattr(cls, name, sm);
}

}  // namespace norvane
