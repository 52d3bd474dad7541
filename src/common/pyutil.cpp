#include "common/pyutil.hpp"

namespace norvane {

bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool assertions_enabled() {
    static const bool enabled = [] {
        py::object flags = py::module_::import("sys").attr("flags");
        return !truthy(flags.attr("optimize"));
    }();
    return enabled;
}

void raise(PyObject *type, py::object msg) {
    PyErr_SetObject(type, msg.ptr());
    throw py::error_already_set();
}

void raise(PyObject *type, const char *msg) { raise(type, py::str(msg)); }

void not_implemented(const char *what) { raise(PyExc_NotImplementedError, what); }

void py_assert(bool cond, py::object msg) {
    if (!cond && assertions_enabled()) raise(PyExc_AssertionError, std::move(msg));
}

void py_assert(bool cond, const char *msg) {
    if (!cond && assertions_enabled()) raise(PyExc_AssertionError, msg);
}

bool present_and_nonempty(py::handle x) {
    if (!truthy(x)) return false;
    Py_ssize_t n = PyObject_Length(x.ptr());
    if (n < 0) throw py::error_already_set();
    return n > 0;
}

py::object json_dumps(py::handle obj) { return py::module_::import("json").attr("dumps")(obj); }

py::object json_loads(py::handle text) { return py::module_::import("json").attr("loads")(text); }

void basic_config(const char *fmt) {
    py::module_::import("logging").attr("basicConfig")(py::arg("format") = fmt);
}

py::object get_logger(const char *name) { return py::module_::import("logging").attr("getLogger")(name); }

void sleep_seconds(double seconds) { py::module_::import("time").attr("sleep")(seconds); }

py::object start_thread(py::object target, const char *name, bool daemon) {
    py::object thread = py::module_::import("threading")
                            .attr("Thread")(py::arg("target") = target, py::arg("name") = name,
                                            py::arg("daemon") = daemon);
    thread.attr("start")();
    return thread;
}

py::tuple exc_info(py::error_already_set &err) {
    auto part = [](py::handle h) { return h ? py::reinterpret_borrow<py::object>(h) : py::object(py::none()); };
    return py::make_tuple(part(err.type()), part(err.value()), part(err.trace()));
}

std::string traceback_text(py::error_already_set &err) {
    py::object lines = py::module_::import("traceback").attr("format_exception")(*exc_info(err));
    return py::str("").attr("join")(lines).cast<std::string>();
}

py::object import_attr(const char *module, const char *name) {
    return py::module_::import(module).attr(name);
}

}  // namespace norvane
