// The gateway WebSocket app of the quote and trade clients, and the client
// handlers its events go to.
#pragma once

#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"

namespace norvane {
namespace safe {

// A client's WebSocket app (websocket_app_class(), net.hpp) for url, its
// events going to the client's handlers: on_open=client._on_ws_open,
// on_error=client._on_ws_error, on_close=client._on_ws_close,
// on_data=client._on_ws_data. Not started.
Ref client_websocket_app(PyObject *client, PyObject *url);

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
