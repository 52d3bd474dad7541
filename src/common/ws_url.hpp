// The URL of the gateway WebSocket of the quote and trade clients.
#pragma once

#include "common/exit_safe.hpp"

namespace norvane {
namespace safe {

// "<proto>://<host>[:<port>]/ws?channel=sdk&token=<token>".
// The gateway URL is split with urllib3 into scheme, host and port (a missing
// scheme counts as "http"); <proto> is "wss" when the scheme is "https" or
// "wss" in any case, else "ws", so a token never travels in the clear to a
// secure gateway. The port appears whenever the gateway URL names one; path,
// query and user information are dropped. The token is appended as its text,
// without percent-encoding. Errors of the URL parser pass through unchanged.
Ref gateway_ws_url(PyObject *gateway_url, PyObject *token);

// The same for a client: gateway_ws_url(client._gateway_url, client._token).
Ref client_ws_url(PyObject *client);

}  // namespace safe
}  // namespace norvane
