// The admin web console, shared by the trade client and the strategy runner.
//
//   void serve_admin_console(py::object port, const char *title, py::object value, py::object log);
//   py::object open_admin_console(py::object port, const char *title, py::object value, py::object log);
//   py::object free_port();
//
// serve_admin_console runs the console on the calling thread and does not
// return (an error, e.g. a port taken meanwhile, ends it with that exception).
// It binds socketserver.TCPServer(("", port), AdminHandler), with the standard
// server's settings, on all IPv4 interfaces and serves for ever. AdminHandler
// is a new subclass of http.server.BaseHTTPRequestHandler for each call:
//   - every GET is answered with status 200, "Content-Type: text/html;charset=UTF-8"
//     and the body title + str(value()), encoded as UTF-8; value is a callable
//     without arguments, called at each request, so the page shows the owner's
//     value of the moment (an exception from it ends that request after the
//     headers, and the standard server reports it on stderr);
//   - the base class's request and error log goes to log.info(...) as
//     "admin > %s -- %s" with the peer address and the base class's message,
//     control characters escaped as the standard library's handler does.
// Other methods get the base class's answer (501). The owner passes its title
// ("交易控制台： ", "策略控制台： "), a getter of its value and its logger.
//
// open_admin_console(...) does the same up to serve_forever: it returns the
// server, bound and entered (as by a with statement); the caller serves it and
// closes it with server_close().
//
// free_port() binds an IPv4 stream socket to ("", 0), reads the port that
// the system picked, closes the socket and returns the port (an int).
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace py = pybind11;

void serve_admin_console(py::object port, const char *title, py::object value, py::object log);
py::object open_admin_console(py::object port, const char *title, py::object value, py::object log);
py::object free_port();

}  // namespace norvane
