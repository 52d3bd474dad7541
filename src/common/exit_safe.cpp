#include "common/exit_safe.hpp"

namespace norvane {
namespace safe {

Ref call_with(PyObject *f, PyObject *args, PyObject *kwargs) {
    return Ref::steal(PyObject_Call(f, args, kwargs));
}

Ref dict() { return Ref::steal(PyDict_New()); }

Ref import_attr(const char *module, const char *name) {
    Ref mod = Ref::steal(PyImport_ImportModule(module));
    return Ref::steal(PyObject_GetAttrString(mod.get(), name));
}

namespace {
// The three parts of the pending error, normalised, taken from the
// interpreter; a missing part is None.
struct Fetched {
    Ref type, value, tb;
    Fetched() {
        PyObject *t, *v, *b;
        PyErr_Fetch(&t, &v, &b);
        PyErr_NormalizeException(&t, &v, &b);
        if (v && b) PyException_SetTraceback(v, b);
        type = t ? Ref::steal(t) : Ref::none();
        value = v ? Ref::steal(v) : Ref::none();
        tb = b ? Ref::steal(b) : Ref::none();
    }
};
}  // namespace

void print_pending() {
    try {
        Fetched err;
        call(import_attr("traceback", "print_exception"), err.type, err.value, err.tb);
    } catch (PyError &) {
        PyErr_Clear();  // nowhere left to report a failure of the report itself
    }
}

Ref pending_traceback_text() {
    Fetched err;
    Ref lines = call(import_attr("traceback", "format_exception"), err.type, err.value, err.tb);
    Ref empty = from_utf8("");
    return Ref::steal(PyUnicode_Join(empty.get(), lines.get()));
}

void log_pending(PyObject *obj, PyObject *logger_name) {
    Ref text = pending_traceback_text();
    call_method(attr(obj, logger_name), NV_NAME(error), text);
}

}  // namespace safe
}  // namespace norvane
