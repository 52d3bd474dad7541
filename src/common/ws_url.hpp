// The gateway WebSocket of the quote and trade clients: its URL and its app.
#pragma once

#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"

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

// A client's WebSocket app (websocket_app_class(), net.hpp) for url, its
// events going to the client's handlers: on_open=client._on_ws_open,
// on_error=client._on_ws_error, on_close=client._on_ws_close,
// on_data=client._on_ws_data. Not started.
Ref client_websocket_app(PyObject *client, PyObject *url);

// After a fork, a client starts the child disconnected: the WebSocket thread
// does not come along, and the connection is the parent's, so nothing of the
// child may write on it. In the child the client's app (its attribute
// app_name) is dropped as it is, never closed, and _ready is False, as after
// a connection that has ended; init connects the client again. Registers
// client for that (it is held weakly); reset, when given, then runs in the
// child on each such client (the module's own state that a fork breaks).
void start_disconnected_after_fork(PyObject *client, PyObject *app_name, void (*reset)(PyObject *client) = nullptr);

}  // namespace safe

// The client's handlers of those events, as the WebSocket app calls them.
namespace ws_events {
inline constexpr Op<1> ON_WS_OPEN{"_on_ws_open", {{"ws", "Any"}}, "None"};
inline constexpr Op<4> ON_WS_DATA{
    "_on_ws_data", {{"ws", "Any"}, {"data", "Union[str, bytes]"}, {"data_type", "int"}, {"flag", "Any"}}, "None"};
inline constexpr Op<3> ON_WS_CLOSE{
    "_on_ws_close", {{"ws", "Any"}, {"status_code", "Optional[int]"}, {"msg", "Optional[str]"}}, "None"};
inline constexpr Op<2> ON_WS_ERROR{"_on_ws_error", {{"ws", "Any"}, {"error", "BaseException"}}, "None"};
}  // namespace ws_events
}  // namespace norvane
