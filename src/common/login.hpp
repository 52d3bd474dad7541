// The set-up every client makes before it talks to the gateway: its request
// headers and the login request. Each client keeps its own judgement of the
// reply (its failure and its texts).
//
// A login may run under a user's callback on a client thread (a client that
// logs in again from on_disconnected, say), and it waits for the network: so
// these frames hold their references as safe::Ref and raise safe::PyError
// with the error pending (see exit_safe.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include "common/exit_safe.hpp"

namespace norvane {
namespace py = pybind11;

// The client's request headers: config.get("headers") when the key is present
// (used as it is, even None: the steps after this write into it), otherwise
// default_headers(self), built only then because it looks host names up. They
// are stored as self._headers and get "Content-Type: application/json".
// config_get is the configuration's bound get. Returns the headers.
safe::Ref install_headers(py::handle self, py::handle config_get);

// POST gateway_url + "/api/user/token/" with the JSON body {"userName",
// "password"} and, with_mac, "macAddress": headers.get("mac"); through
// http_request (net.hpp), so its time-outs and redirect rule apply. Returns
// the reply as it came.
safe::Ref post_login(py::handle gateway_url, py::handle username, py::handle password, py::handle headers,
                     bool with_mac);

}  // namespace norvane
