// The set-up every client makes before it talks to the gateway: its request
// headers and the login request. Each client keeps its own judgement of the
// reply (its failure and its texts).
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace py = pybind11;

// The client's request headers: config.get("headers") when the key is present
// (used as it is, even None: the steps after this write into it), otherwise
// default_headers(self), built only then because it looks host names up. They
// are stored as self._headers and get "Content-Type: application/json".
// config_get is the configuration's bound get. Returns the headers.
py::object install_headers(py::object self, py::object config_get);

// POST gateway_url + "/api/user/token/" with the JSON body {"userName",
// "password"} and, with_mac, "macAddress": headers.get("mac"); through
// http_post (net.hpp), so its time-outs and redirect rule apply. Returns the
// reply as it came.
py::object post_login(py::object gateway_url, py::object username, py::object password, py::object headers,
                      bool with_mac);

}  // namespace norvane
