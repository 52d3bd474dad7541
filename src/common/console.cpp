#include "common/console.hpp"

#include <cstdio>
#include <string>

#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace norvane {

namespace {
// The standard library's escape table for log lines (C0 and C1 controls as
// \xNN, a backslash doubled), built the same way where the library has none.
py::object control_char_table() {
    py::object handler = import_attr("http.server", "BaseHTTPRequestHandler");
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

py::object open_admin_console(py::object port, const char *title, py::object value, py::object log) {
    py::object base = import_attr("http.server", "BaseHTTPRequestHandler");
    py::object HTTPStatus = import_attr("http", "HTTPStatus");
    py::object cls = make_class("norvane.console", "AdminHandler", py::make_tuple(base));
    py::setattr(cls, "HTTPStatus", HTTPStatus);
    py::str page_title(title);
    py::object table = control_char_table();

    def_method(
        cls, "do_GET",
        [page_title, value](py::object self) {
            self.attr("send_response")(self.attr("HTTPStatus").attr("OK"));
            self.attr("send_header")("Content-Type", "text/html;charset=UTF-8");
            self.attr("end_headers")();
            py::object body = page_title + py::str(value());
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

    py::object server = import_attr("socketserver", "TCPServer")(py::make_tuple("", port), cls);
    server.attr("__enter__")();
    return server;
}

void serve_admin_console(py::object port, const char *title, py::object value, py::object log) {
    py::object server = open_admin_console(port, title, value, log);
    try {
        server.attr("serve_forever")();
    } catch (py::error_already_set &) {
        server.attr("server_close")();
        throw;
    }
    server.attr("server_close")();
}

py::object free_port() {
    py::module_ socket = py::module_::import("socket");
    py::object s = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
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

}  // namespace norvane
