#include "common/console.hpp"

#include <cstdio>
#include <string>

#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/exit_safe.hpp"

namespace norvane {

namespace {
// The standard library's escape table for log lines (C0 and C1 controls as
// \xNN, a backslash doubled), built the same way where the library has none.
safe::Ref control_char_table() {
    using safe::Ref;
    Ref handler = safe::module_attr(modules().http_server, "BaseHTTPRequestHandler");
    int has = PyObject_HasAttrString(handler.get(), "_control_char_table");
    if (has) return Ref::steal(PyObject_GetAttrString(handler.get(), "_control_char_table"));
    Ref table = safe::dict();
    char buf[8];
    for (long c = 0; c < 0xa0; ++c) {
        if (c >= 0x20 && c < 0x7f) continue;
        std::snprintf(buf, sizeof buf, "\\x%02lx", c);
        safe::set_key(table, safe::integer(c), safe::from_utf8(buf));
    }
    safe::set_key(table, safe::integer('\\'), safe::from_utf8("\\\\"));
    return table;
}
}  // namespace

namespace {
// The closure of the handler's methods: (title, owner, value attribute name,
// logger, escape table).
enum { TITLE, OWNER, VALUE_ATTR, LOG, TABLE };

PyObject *do_get(PyObject *closure, PyObject *args) {
    using safe::Ref;
    PyObject *self;
    if (!PyArg_ParseTuple(args, "O:do_GET", &self)) return nullptr;
    try {
        Ref statuses = Ref::steal(PyObject_GetAttrString(self, "HTTPStatus"));
        Ref status = Ref::steal(PyObject_GetAttrString(statuses.get(), "OK"));
        Ref::steal(PyObject_CallMethod(self, "send_response", "O", status.get()));
        Ref::steal(PyObject_CallMethod(self, "send_header", "ss", "Content-Type", "text/html;charset=UTF-8"));
        Ref::steal(PyObject_CallMethod(self, "end_headers", nullptr));
        Ref value = Ref::steal(PyObject_GetAttr(PyTuple_GET_ITEM(closure, OWNER), PyTuple_GET_ITEM(closure, VALUE_ATTR)));
        Ref body = safe::add(PyTuple_GET_ITEM(closure, TITLE), safe::str(value));
        Ref encoded = Ref::steal(PyObject_CallMethod(body.get(), "encode", "s", "UTF-8"));
        Ref wfile = Ref::steal(PyObject_GetAttrString(self, "wfile"));
        Ref::steal(PyObject_CallMethod(wfile.get(), "write", "O", encoded.get()));
    } catch (safe::PyError &) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *log_message(PyObject *closure, PyObject *args, PyObject *kwargs) {
    using safe::Ref;
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    Py_ssize_t nk = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    PyObject *format = n > 1 ? PyTuple_GET_ITEM(args, 1) : nullptr;
    PyObject *given = nk ? PyDict_GetItemString(kwargs, "format") : nullptr;  // borrowed
    if (n < 1 || nk > 1 || (nk && (!given || format)) || (!format && !given)) {
        PyErr_SetString(PyExc_TypeError, "log_message() takes self, format and *args");
        return nullptr;
    }
    if (!format) format = given;
    try {
        PyObject *self = PyTuple_GET_ITEM(args, 0);
        Ref rest = Ref::steal(PyTuple_GetSlice(args, n > 1 ? 2 : 1, n));
        Ref filled = Ref::steal(PyUnicode_Format(format, rest.get()));
        Ref message = Ref::steal(PyObject_CallMethod(filled.get(), "translate", "O", PyTuple_GET_ITEM(closure, TABLE)));
        Ref address = Ref::steal(PyObject_CallMethod(self, "address_string", nullptr));
        Ref line = Ref::steal(PyUnicode_Format(safe::from_utf8("admin > %s -- %s").get(), safe::tuple(address, message).get()));
        Ref::steal(PyObject_CallMethod(PyTuple_GET_ITEM(closure, LOG), "info", "O", line.get()));
    } catch (safe::PyError &) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The handler's methods, made once (they live for the process).
PyMethodDef *handler_method(int which) {
    static PyMethodDef *defs[2] = {
        method_def("do_GET", c_function(&do_get), METH_VARARGS, "(self, /)", nullptr),
        method_def("log_message", c_function(&log_message), METH_VARARGS | METH_KEYWORDS,
                   "(self, /, format, *args)", nullptr)};
    return defs[which];
}

// The server is made on the console thread, which the interpreter's exit may
// end at any step: references held as Refs (exit_safe.hpp).
safe::Ref make_admin_server(PyObject *port, const char *title, PyObject *owner, const char *value_attr,
                            const char *log_attr) {
    using safe::Ref;
    Ref log = Ref::steal(PyObject_GetAttrString(owner, log_attr));
    Ref base = safe::module_attr(modules().http_server, "BaseHTTPRequestHandler");
    Ref ns = safe::dict();
    safe::set_item(ns, "__module__", safe::from_utf8("norvane.console"));
    safe::set_item(ns, "__qualname__", safe::from_utf8("AdminHandler"));
    safe::set_item(ns, "HTTPStatus", safe::module_attr(modules().http, "HTTPStatus"));
    // The server answers one connection at a time: one that sends nothing, or
    // half a request, is dropped after this many seconds instead of holding
    // every other client.
    safe::set_item(ns, "timeout", safe::network_timeout("console"));
    // The handler's methods run on the console thread, which the interpreter's
    // exit may end while they write: plain CPython functions that hold their
    // references by hand, their data in the closure they are made with.
    Ref closure = safe::tuple(safe::from_utf8(title), owner, safe::from_utf8(value_attr), log, control_char_table());
    for (PyMethodDef *def : {handler_method(0), handler_method(1)}) {
        Ref fn = Ref::steal(PyCFunction_NewEx(def, closure.get(), nullptr));
        safe::set_item(ns, def->ml_name, Ref::steal(PyInstanceMethod_New(fn.get())));
    }
    Ref cls = safe::call(safe::module_attr(modules().builtins, "type"), safe::from_utf8("AdminHandler"),
                         safe::tuple(base), ns);
    Ref address = safe::tuple(safe::from_utf8(""), port);
    return safe::call(safe::module_attr(modules().socketserver, "TCPServer"), address, cls);
}
}  // namespace

PyObject *serve_admin_console(PyObject *port, const char *title, PyObject *owner, const char *value_attr,
                              const char *log_attr) {
    PyObject *server;
    try {
        server = make_admin_server(port, title, owner, value_attr, log_attr).release();
    } catch (safe::PyError &) {
        return nullptr;
    }
    // From here on only raw references: the thread may end inside serve_forever.
    PyObject *r = PyObject_CallMethod(server, "__enter__", nullptr);
    if (r) {
        safe::raw_decref(r);
        r = PyObject_CallMethod(server, "serve_forever", nullptr);
    }
    {
        safe::KeptError kept;
        PyObject *closed = PyObject_CallMethod(server, "server_close", nullptr);
        safe::raw_xdecref(closed);
        if (!closed && !kept.held()) {
            safe::raw_xdecref(r);
            r = nullptr;
        }
    }
    safe::raw_decref(server);
    if (!r) return nullptr;
    return r;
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
    safe::raw_xdecref(bound);
    safe::raw_xdecref(name);
    // closed whatever happened, an error of the steps above kept
    {
        KeptError kept;
        PyObject *closed = PyObject_CallMethod(s.get(), "close", nullptr);
        safe::raw_xdecref(closed);
        if (!closed && !kept.held()) {
            safe::raw_xdecref(port);
            port = nullptr;
        }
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
