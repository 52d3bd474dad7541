// Every network wait of the package, bounded: the time-outs in one place,
// REST requests that keep their credentials on the configured origin, and a
// WebSocketApp whose connection gives up.
//
// The time-outs, in seconds:
//   connect    10  to open the TCP connection of a REST request
//   read       30  without a byte of a REST reply
//   bulk_read  60  without a byte from the data service (its security list,
//                  calendar and files; a large file may be slow to start)
//   websocket  30  to connect and complete the WebSocket handshake (longer
//                  than init's ten-second wait, so a connection that opens late
//                  in that wait still counts); the open connection then reads
//                  and writes without one, as websocket-client does by default
//   console    10  for a console client to send its request
// They live on the object norvane._timeouts (a types.SimpleNamespace with
// these attribute names), made by the first of the four modules imported and
// shared by all. Each wait reads its value when it starts (the console when it
// starts serving), so a test can shorten them.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace norvane {
namespace py = pybind11;

namespace timeouts {
constexpr double CONNECT = 10;
constexpr double READ = 30;
constexpr double BULK_READ = 60;
constexpr double WEBSOCKET = 30;
constexpr double CONSOLE = 10;
}  // namespace timeouts

// Makes norvane._timeouts unless it exists; called by every module's body.
void install_network_settings();

// The current value of one time-out (an attribute of norvane._timeouts).
py::object network_timeout(const char *name);

// Which read time-out a REST request gets.
enum class Reads { regular, bulk };

// requests.request(method, url, timeout=(connect, read), **kwargs), with the
// session requests.get/post would use, except that a redirect is followed only
// within the origin of the URL it answers (same scheme, host and port; from
// http to https on the same host with the standard ports, as requests itself
// allows): a reply that redirects elsewhere is returned as it came, 3xx status
// and all, so the password, token and userId never leave the configured
// origin. Errors of requests pass through unchanged. While the request waits,
// nothing on this frame owns a Python reference (see def_raw_method): it may
// run on a client thread that the interpreter's exit ends.
py::object http_request(const char *method, py::handle url, py::dict kwargs, Reads reads = Reads::regular);

template <typename... Args>
py::object http_get(py::handle url, Args &&...args) {
    return http_request("get", url, py::dict(std::forward<Args>(args)...));
}

template <typename... Args>
py::object http_post(py::handle url, Args &&...args) {
    return http_request("post", url, py::dict(std::forward<Args>(args)...));
}

// A GET of the data service: the bulk read time-out.
template <typename... Args>
py::object http_get_bulk(py::handle url, Args &&...args) {
    return http_request("get", url, py::dict(std::forward<Args>(args)...), Reads::bulk);
}

}  // namespace norvane
