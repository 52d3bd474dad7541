// The admin web console, shared by the trade client and the strategy runner.
//
//   PyObject *serve_admin_console(PyObject *port, const char *title, PyObject *owner,
//                                 const char *value_attr, const char *log_attr);
//   safe::Ref safe::free_port();
//
// serve_admin_console runs the console on the calling thread and does not
// return; an error (e.g. a port taken meanwhile) makes it return nullptr with
// that exception set. It is the body of a thread that may be ended by the
// interpreter's exit while it serves, so it takes and keeps no pybind11
// object on the stack while it blocks (see def_raw_method); its callers are
// raw methods too.
// It binds socketserver.TCPServer(("", port), AdminHandler), with the standard
// server's settings, on all IPv4 interfaces and serves for ever. AdminHandler
// is a new subclass of http.server.BaseHTTPRequestHandler for each call:
//   - every GET is answered with status 200, "Content-Type: text/html;charset=UTF-8"
//     and the body title + str(value()), encoded as UTF-8; value is a callable
//     without arguments, called at each request, so the page shows the owner's
//     value of the moment (an exception from it ends that request after the
//     headers, and the standard server reports it on stderr);
//   - the base class's request and error log goes to the owner's logger
//     (attribute log_attr, read when the console starts): log.info(...) as
//     "admin > %s -- %s" with the peer address and the base class's message,
//     control characters escaped as the standard library's handler does.
//   - a connection on which no whole request arrives within the console
//     time-out (see net.hpp) is closed, so it holds the other clients no longer;
//     the base class logs "Request timed out: ..." for it.
// Other methods get the base class's answer (501). The owner passes its title
// ("交易控制台： ", "策略控制台： ") and the names of its value and logger.
//
// def_create_web_ui<Tag>(cls, title, value_attr) binds the owner class's
// cls._create_web_ui(self, /, port): the console's thread body, a raw method
// that calls serve_admin_console(port, title, self, value_attr, "_log"). Tag
// (one empty struct per owner class) keeps that class's title and value name.
//
// safe::free_port() binds an IPv4 stream socket to ("", 0), reads the port that
// the system picked, closes the socket and returns the port (an int).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "common/exit_safe.hpp"
#include "common/pyclass.hpp"

namespace norvane {
namespace py = pybind11;

PyObject *serve_admin_console(PyObject *port, const char *title, PyObject *owner, const char *value_attr,
                              const char *log_attr);
namespace safe {
Ref free_port();
}  // namespace safe

// The body of _create_web_ui: takes the argument port and serves.
PyObject *create_web_ui(PyObject *self, PyObject *args, PyObject *kwargs, const char *title, const char *value_attr);

template <typename Tag>
struct WebUi {
    static inline const char *title = nullptr;
    static inline const char *value_attr = nullptr;
    static PyObject *body(PyObject *self, PyObject *args, PyObject *kwargs) {
        return create_web_ui(self, args, kwargs, title, value_attr);
    }
};

template <typename Tag>
void def_create_web_ui(py::object cls, const char *title, const char *value_attr) {
    WebUi<Tag>::title = title;
    WebUi<Tag>::value_attr = value_attr;
    def_raw_method(std::move(cls), "_create_web_ui", c_function(&WebUi<Tag>::body), METH_VARARGS | METH_KEYWORDS,
                   "($self, /, port)", nullptr);
}

}  // namespace norvane
