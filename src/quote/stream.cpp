// The open, close and error handlers that websocket-client calls on the thread
// "quote_server" (the frame handler is in frames.cpp).
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"

namespace norvane {
namespace quote {

namespace {

obj steal(PyObject *o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<obj>(o);
}

obj get(py::handle o, PyObject *name) { return steal(PyObject_GetAttr(o.ptr(), name)); }

obj call(py::handle f, std::initializer_list<PyObject *> args) {
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    if (!tuple) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject *a : args) {
        Py_INCREF(a);
        PyTuple_SET_ITEM(tuple, i++, a);
    }
    PyObject *r = PyObject_Call(f.ptr(), tuple, nullptr);
    Py_DECREF(tuple);
    return steal(r);
}

bool stale(py::handle self, py::handle ws) {
    int r = stale_event(self.ptr(), ws.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

}  // namespace

obj attr_or_none(py::handle self, PyObject *name) {
    PyObject *o = PyObject_GetAttr(self.ptr(), name);
    if (!o) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<obj>(o);
}

void print_traceback(py::error_already_set &err, const char *where) {
    py::module_::import("traceback")
        .attr("print_exception")(*exc_info(err, where), py::arg("file") = py::module_::import("sys").attr("stderr"));
}

namespace {
// Runs a handler's steps inside one catch of every error: the traceback goes
// to the standard error stream and the WebSocket library never sees it.
template <typename F>
void guarded(const char *where, F &&steps) {
    try {
        steps();
    } catch (py::error_already_set &err) {
        print_traceback(err, where);
    } catch (const std::exception &exc) {
        py::module_::import("builtins")
            .attr("print")(py::str(std::string("Traceback: ") + exc.what()),
                           py::arg("file") = py::module_::import("sys").attr("stderr"));
    }
}
}  // namespace

obj on_ws_open(obj self, obj ws) {
    guarded("QuoteApi._on_ws_open", [&] {
        if (stale(self, ws)) return;
        py::setattr(self, "_ready", py::bool_(true));
        obj cb = get(self, N._on_quote_connected);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr()});
    });
    return py::none();
}

obj on_ws_close(obj self, obj ws, obj status_code, obj msg) {
    bool current = true;
    guarded("QuoteApi._on_ws_close", [&] {
        if (stale(self, ws)) {
            current = false;
            return;
        }
        py::str text = py::str(MSG_CLOSED) + py::str(status_code) + py::str("] ") + py::str(msg);
        get(self, N._log).attr("info")(text);
        obj cb = get(self, N._on_quote_disconnected);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr()});
    });
    // The connection is gone whatever the steps above did.
    if (current) guarded("QuoteApi._on_ws_close", [&] { py::setattr(self, "_ready", py::bool_(false)); });
    return py::none();
}

obj on_ws_error(obj self, obj ws, obj error) {
    guarded("QuoteApi._on_ws_error", [&] {
        if (stale(self, ws)) return;
        get(self, N._log).attr("error")(py::str(MSG_WS_ERROR) + py::str(error));
        obj cb = get(self, N._on_error);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr(), error.ptr()});
    });
    return py::none();
}

}  // namespace quote
}  // namespace norvane
