// Start-up of the quote client: the login, the log set-up, init with its
// worker threads and connection wait, and the keep-alive loops.
#include "common/login.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "common/ws_url.hpp"
#include "quote/quote_api.hpp"

namespace norvane {
namespace quote {

obj login(obj gateway_url, obj username, obj password) {
    py::dict headers;
    headers["Content-Type"] = LOGIN_CONTENT_TYPE;
    obj resp = as_object([&] { return post_login(gateway_url, username, password, headers, false); });
    if (!status_ok(resp)) raise(PyExc_RuntimeError, MSG_LOGIN_REFUSED);
    return json_loads(resp.attr("text"));
}

obj init_log(obj self, obj log_level) {
    obj level = log_level.is_none() ? obj(self.attr("_log_level")) : log_level;
    basic_config();
    py::setattr(self, "_log", get_logger("quote"));
    self.attr("_log").attr("setLevel")(level);
    return py::none();
}

namespace {

// A later init replaces the connection of an earlier one: the old connection
// is closed (its events are ignored from now on) and the client is not ready
// until the new one opens.
void close_previous_connection(obj self) {
    obj previous = attr_or_none(self, N._quote_server);
    if (previous.is_none()) return;
    py::setattr(self, "_quote_server", py::none());
    py::setattr(self, "_ready", py::bool_(false));
    previous.attr("close")(py::arg("timeout") = 0);
}

}  // namespace

obj init(obj self, obj config, obj log_level, obj ctx) {
    // 1.-3. context, configuration, logging
    if (ctx.is_none()) ctx = module_attr(O.model, "RunContext")(config);
    py::setattr(self, "_ctx", ctx);
    py::setattr(self, "_config", config);
    self.attr("_init_log")(log_level);

    // 4.-6. gateway and token
    obj get = config.attr("get");
    py::setattr(self, "_gateway_url", get("gateway_url"));
    py_assert(!obj(self.attr("_gateway_url")).is_none(), MSG_NO_GATEWAY_URL);
    obj token = get("token");
    if (token.is_none()) {
        obj username = get("username");
        obj password = get("password");
        obj reply = self.attr("_login")(self.attr("_gateway_url"), username, password);
        token = reply.attr("get")("token");
    }
    py::setattr(self, "_token", token);
    py_assert(!obj(self.attr("_token")).is_none(), MSG_NO_TOKEN);

    // 7.-8. the WebSocket client; it connects on its own thread
    py::setattr(self, "_quote_server_url", gateway_ws_url(self.attr("_gateway_url"), self.attr("_token")));
    close_previous_connection(self);
    obj app = websocket_app_class()(
        self.attr("_quote_server_url"), py::arg("on_open") = self.attr("_on_ws_open"),
        py::arg("on_error") = self.attr("_on_ws_error"), py::arg("on_close") = self.attr("_on_ws_close"),
        py::arg("on_data") = self.attr("_on_ws_data"));
    py::setattr(self, "_quote_server", app);

    // 9.-10. the worker threads and the sending end of the signal channel.
    // The dispatchers read the client's attributes at every event, so those of
    // a first init serve every later connection: they are started once.
    bool workers_running = !attr_or_none(self, N._zmq_sender).is_none();
    if (!workers_running) {
        start_thread(self.attr("_bar_q_dispatcher"), "bar_q_dispatcher", true);
        start_thread(self.attr("_tick_stock_q_dispatcher"), "stock_q_dispatcher", true);
        start_thread(self.attr("_tick_future_q_dispatcher"), "future_q_dispatcher", true);
        start_thread(self.attr("_signal_dispatcher"), "signal_dispatcher", true);
    }
    start_thread(self.attr("_ws_run"), "quote_server", true);
    if (!workers_running) {
        obj sender = self.attr("_zmq_context").attr("socket")(module_attr(O.zmq, "PUSH"));
        sender.attr("connect")(SIGNAL_CHANNEL);
        py::setattr(self, "_zmq_sender", sender);
    }

    // 11. connection wait: ten polls a second apart, and a last look at the
    // flag after the tenth sleep.
    for (int poll = 0; poll < 10; ++poll) {
        if (truthy(self.attr("_ready"))) break;
        self.attr("_log").attr("info")(MSG_WAITING);
        sleep_seconds(1.0);
    }
    if (!truthy(self.attr("_ready"))) raise(PyExc_RuntimeError, MSG_CONNECT_FAILED);

    // 12. on_init, on the calling thread
    obj on_init = self.attr("_on_init");
    if (truthy(on_init)) on_init(self.attr("_ctx"));
    return py::none();
}

obj run_forever(obj self) {
    py_assert(truthy(self.attr("_ready")), MSG_NOT_READY);
    self.attr("_run")();
    return py::none();
}

obj run_background(obj self) {
    start_thread(self.attr("_run"), "quote_api_service", true);
    return py::none();
}

}  // namespace quote
}  // namespace norvane
