#include "common/console.hpp"

#include <cstdio>
#include <string>

#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace norvane {

namespace {
// The standard library's escape table for log lines (C0 and C1 controls as
// \xNN, a backslash doubled), built the same way where the library has none.
py::object control_char_table() {
    py::object handler = module_attr(modules().http_server, "BaseHTTPRequestHandler");
    if (py::hasattr(handler, "_control_char_table")) return handler.attr("_control_char_table");
    py::dict table;
    char buf[8];
    for (int c = 0; c < 0xa0; ++c) {
        if (c >= 0x20 && c < 0x7f) continue;
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        table[py::int_(c)] = py::str(buf);
    }
    table[py::int_(static_cast<int>('\\'))] = py::str("\\\\");
    return std::move(table);
}
}  // namespace

namespace {
// The server object, bound to its port, with the handler class for owner.
py::object make_admin_server(py::handle port, const char *title, py::handle owner_h, const char *value_attr,
                             const char *log_attr) {
    py::object owner = py::reinterpret_borrow<py::object>(owner_h);
    py::object log = owner.attr(log_attr);
    std::string attr(value_attr);
    py::object base = module_attr(modules().http_server, "BaseHTTPRequestHandler");
    py::object HTTPStatus = module_attr(modules().http, "HTTPStatus");
    py::object cls = make_class("norvane.console", "AdminHandler", py::make_tuple(base));
    py::setattr(cls, "HTTPStatus", HTTPStatus);
    // The server answers one connection at a time: one that sends nothing, or
    // half a request, is dropped after this many seconds instead of holding
    // every other client.
    py::setattr(cls, "timeout", network_timeout("console"));
    py::str page_title(title);
    py::object table = control_char_table();

    def_method(
        cls, "do_GET",
        [page_title, owner, attr](py::object self) {
            self.attr("send_response")(self.attr("HTTPStatus").attr("OK"));
            self.attr("send_header")("Content-Type", "text/html;charset=UTF-8");
            self.attr("end_headers")();
            py::object body = page_title + py::str(owner.attr(attr.c_str()));
            self.attr("wfile").attr("write")(body.attr("encode")("UTF-8"));
        },
        "(self, /)", nullptr);
    def_method(
        cls, "log_message",
        [log, table](py::object self, py::object format, py::args args) {
            PyObject *filled = PyUnicode_Format(format.ptr(), args.ptr());
            if (!filled) throw py::error_already_set();
            py::object message = py::reinterpret_steal<py::object>(filled).attr("translate")(table);
            py::tuple parts = py::make_tuple(self.attr("address_string")(), message);
            PyObject *line = PyUnicode_Format(py::str("admin > %s -- %s").ptr(), parts.ptr());
            if (!line) throw py::error_already_set();
            log.attr("info")(py::reinterpret_steal<py::object>(line));
        },
        "(self, /, format, *args)", nullptr, py::arg("format"));

    return module_attr(modules().socketserver, "TCPServer")(py::make_tuple("", port), cls);
}
}  // namespace

PyObject *serve_admin_console(PyObject *port, const char *title, PyObject *owner, const char *value_attr,
                              const char *log_attr) {
    PyObject *server;
    try {
        server = make_admin_server(port, title, owner, value_attr, log_attr).release().ptr();
    } catch (py::error_already_set &err) {
        err.restore();
        return nullptr;
    }
    // From here on only raw references: the thread may end inside serve_forever.
    PyObject *r = PyObject_CallMethod(server, "__enter__", nullptr);
    if (r) {
        Py_DECREF(r);
        r = PyObject_CallMethod(server, "serve_forever", nullptr);
    }
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *closed = PyObject_CallMethod(server, "server_close", nullptr);
    Py_XDECREF(closed);
    if (!closed && !type) return Py_DECREF(server), nullptr;
    PyErr_Restore(type, value, tb);
    Py_DECREF(server);
    if (!r) return nullptr;
    return r;
}

py::object free_port() {
    PyObject *socket = modules().socket;
    py::object s = module_attr(socket, "socket")(module_attr(socket, "AF_INET"), module_attr(socket, "SOCK_STREAM"));
    s.attr("__enter__")();
    py::object port;
    try {
        s.attr("bind")(py::make_tuple("", 0));
        port = s.attr("getsockname")()[py::int_(1)];
    } catch (py::error_already_set &) {
        s.attr("close")();
        throw;
    }
    s.attr("close")();
    return port;
}

namespace safe {
Ref free_port() {
    PyObject *socket = modules().socket;
    Ref s = call(module_attr(socket, "socket"), module_attr(socket, "AF_INET"), module_attr(socket, "SOCK_STREAM"));
    Ref entered = Ref::steal(PyObject_CallMethod(s.get(), "__enter__", nullptr));
    // Raw from here to the close: a failed step must not skip it.
    PyObject *port = nullptr;
    PyObject *bound = PyObject_CallMethod(s.get(), "bind", "((si))", "", 0);
    PyObject *name = bound ? PyObject_CallMethod(s.get(), "getsockname", nullptr) : nullptr;
    if (name) port = PyObject_GetItem(name, integer(1).get());
    Py_XDECREF(bound);
    Py_XDECREF(name);
    // closed whatever happened, an error of the steps above kept
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *closed = PyObject_CallMethod(s.get(), "close", nullptr);
    Py_XDECREF(closed);
    if (type) {
        if (!closed) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    } else if (!closed) {
        Py_XDECREF(port);
        port = nullptr;
    }
    return Ref::steal(port);
}
}  // namespace safe

PyObject *create_web_ui(PyObject *self, PyObject *args, PyObject *kwargs, const char *title, const char *value_attr) {
    static const char *keywords[] = {"port", nullptr};
    PyObject *port;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_create_web_ui", const_cast<char **>(keywords), &port))
        return nullptr;
    return serve_admin_console(port, title, self, value_attr, "_log");
}

}  // namespace norvane
