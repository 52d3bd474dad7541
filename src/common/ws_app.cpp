/*
 * Connects a client's event handlers to a new WebSocket app.
 */
#include "common/ws_app.hpp"

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

Ref client_websocket_app(PyObject *client, PyObject *url) {
    const CommonNames &n = common_names();
    // The handlers are read once, here; replacing one on the client later does not change this
    // app.
    return call_with(websocket_app_class(), tuple(url),
                     keywords("on_open", attr(client, n._on_ws_open), "on_error", attr(client, n._on_ws_error),
                              "on_close", attr(client, n._on_ws_close), "on_data", attr(client, n._on_ws_data)));
}

}  // namespace safe
}  // namespace norvane
