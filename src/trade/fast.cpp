/*
 * Binds C functions as methods on Python classes: the fast variant only fixes the
 * vectorcall-with-keywords flags and hands over to the raw one, which builds the method definition
 * and its descriptor.
 */
#include "trade/fast.hpp"

#include <cstring>

namespace norvane {
namespace trade {

void install_fast_method(py::object cls, const char *name, PyCFunction call, const char *sig, const char *doc) {
    install_raw_method(cls, name, call, METH_FASTCALL | METH_KEYWORDS, sig, doc);
}

void install_raw_method(py::object cls, const char *name, PyCFunction call, int flags, const char *sig,
                        const char *doc) {
    // The PyMethodDef must outlive the class: the classes live for the process.
    auto *def = new PyMethodDef;
    std::string d = signed_doc(name, sig, doc);
    char *text = new char[d.size() + 1];
    std::memcpy(text, d.c_str(), d.size() + 1);
    // Only the pointer is stored, so name must live as long as the class, as a string literal
    // does.
    def->ml_name = name;
    def->ml_meth = call;
    def->ml_flags = flags;
    def->ml_doc = text;
    PyObject *descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
    if (!descr) throw py::error_already_set();
    py::setattr(cls, name, py::reinterpret_steal<py::object>(descr));
}

}  // namespace trade
}  // namespace norvane
