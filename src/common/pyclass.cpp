#include "common/pyclass.hpp"

#include <cstring>

#include "common/after_fork.hpp"
#include "common/pycache.hpp"
#include "common/ref.hpp"

namespace norvane {

py::object make_class(const char *module, const char *name, py::tuple bases) {
    PyObject *builtins = modules().builtins;
    if (bases.empty()) bases = py::make_tuple(safe::as_object(safe::module_attr(builtins, "object")));
    py::dict ns;
    ns["__module__"] = module;
    ns["__qualname__"] = name;
    return safe::as_object(safe::module_attr(builtins, "type"))(name, bases, ns);
}

PyMethodDef *method_def(const char *name, PyCFunction fn, int flags, const char *sig, const char *doc) {
    auto *def = new PyMethodDef;
    def->ml_name = name;
    def->ml_meth = fn;
    def->ml_flags = flags;
    def->ml_doc = nullptr;
    if (sig || doc) {
        // name + sig + "\n--\n\n" + doc: CPython takes the part before the
        // "--" line as __text_signature__
        std::string d = sig ? std::string(name) + sig + "\n--\n\n" + (doc ? doc : "") : std::string(doc);
        char *text = new char[d.size() + 1];
        std::memcpy(text, d.c_str(), d.size() + 1);
        def->ml_doc = text;
    }
    return def;
}

void def_raw_method(py::handle cls, const char *name, PyCFunction fn, int flags, const char *sig,
                    const char *doc) {
    def_method_def(cls, method_def(name, fn, flags, sig, doc));
}

py::object raw_function(const char *name, PyCFunction fn, int flags, const char *sig, const char *doc) {
    PyObject *f = PyCFunction_NewEx(method_def(name, fn, flags, sig, doc), nullptr, nullptr);
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

void def_method_def(py::handle cls, PyMethodDef *def) {
    PyObject *descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject *>(cls.ptr()), def);
    if (!descr) throw py::error_already_set();
    py::object method = py::reinterpret_steal<py::object>(descr);
    if (std::strcmp(def->ml_name, "__init__") == 0) {
        // Python 3.13's inspect.signature(cls) binds cls.__init__ to the class
        // object itself, which a bare method descriptor refuses ("doesn't
        // apply to a 'type' object"). An instancemethod around the descriptor
        // binds to anything, and looked up on the class it hands back the
        // descriptor, so cls.__init__, its text signature, its doc and its
        // check of self stay what they are on 3.8 to 3.12.
        PyObject *wrapped = PyInstanceMethod_New(method.ptr());
        if (!wrapped) throw py::error_already_set();
        method = py::reinterpret_steal<py::object>(wrapped);
    }
    py::setattr(cls, def->ml_name, method);
}

void def_static(py::object cls, const char *name, py::object fn) {
    py::object sm = safe::as_object(safe::module_attr(modules().builtins, "staticmethod"))(fn);
    py::setattr(cls, name, sm);
}

namespace {
// In a forked child (after_fork.hpp): cachetools holds the lock while its
// cache's own Python code runs, so a thread that did not come along may hold
// it. The lock is made new in place (the decorated function keeps it), as
// CPython's own modules do with theirs; an interpreter without that method
// (3.8) keeps it as it is.
void reinit_lock(PyObject *lock) {
    if (!PyObject_HasAttrString(lock, "_at_fork_reinit")) return;
    safe::Ref::steal(PyObject_CallMethod(lock, "_at_fork_reinit", nullptr));
}
}  // namespace

py::object cached_function(py::object cache, py::object key, py::object fn) {
    py::object cached = safe::as_object(safe::module_attr(modules().cachetools, "cached"));
    py::object lock = safe::as_object(safe::module_attr(modules().threading, "RLock"))();
    after_fork::on_fork(lock.ptr(), &reinit_lock);
    py::object decorator = key.is_none() ? cached(cache, py::arg("lock") = lock)
                                         : cached(cache, py::arg("key") = key, py::arg("lock") = lock);
    return decorator(fn);
}

}  // namespace norvane
