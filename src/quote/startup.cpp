// Start-up of the quote client: the login, the log set-up, init with its
// worker threads and connection wait, and the keep-alive loops.
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

using safe::attr;
using safe::call;
using safe::call_method;
using safe::check;
using safe::fail;
using safe::from_utf8;
using safe::PyError;
using safe::Ref;

namespace {
// threading.Thread(target=self.<method>, name=name, daemon=True), started.
void start_daemon(PyObject *self, PyObject *method, const char *name) {
    safe::start_thread(attr(self, method).get(), name, nullptr, safe::Daemon::yes);
}

// A later init replaces the connection of an earlier one: the old connection
// is closed (its events are ignored from now on) and the client is not ready
// until the new one opens.
void close_previous_connection(PyObject *self) {
    Ref previous = Ref::steal(safe::attr_or_none(self, N._quote_server));
    if (previous.is_none()) return;
    safe::set_attr(self, N._quote_server, Py_None);
    safe::set_attr(self, N._ready, Py_False);
    safe::call_with(attr(previous, N.close), safe::tuple(), safe::keywords("timeout", safe::integer(0)));
}

}  // namespace

void start_over_in_child(PyObject *self) {
    Ref app = Ref::steal(safe::attr_or_none(self, N._quote_server));
    if (!app.is_none()) safe::set_attr(self, N._quote_server, Py_None);
    safe::set_attr(self, N._ready, Py_False);
    safe::set_attr(self, N._zmq_sender, Py_None);
    safe::set_attr(self, N._zmq_context, call(safe::module_attr(O.zmq, "Context")));
    for (PyObject *name : {N._tick_stock_q, N._tick_future_q, N._bar_q}) {
        Ref queue = Ref::steal(safe::attr_or_none(self, name));
        if (!queue.is_none()) Ref::steal(PyObject_CallMethod(queue.get(), "clear", nullptr));
    }
}

Ref login(Arg, Arg gateway_url, Arg username, Arg password) {
    Ref headers = safe::dict();
    safe::set_item(headers, "Content-Type", from_utf8(LOGIN_CONTENT_TYPE));
    Ref resp = post_login(gateway_url, username, password, headers.get(), false);
    if (!safe::status_ok(resp)) fail(PyExc_RuntimeError, MSG_LOGIN_REFUSED);
    return safe::json_loads(attr(resp, N.text).get());
}

Ref init_log(Arg self, Arg log_level) {
    Ref level = log_level.is_none() ? attr(self, N._log_level) : Ref::borrow(log_level.ptr());
    safe::install_logger(self.ptr(), N._log, "quote", level.get());
    return Ref::none();
}

Ref init(Arg self, Arg config, Arg log_level, Arg ctx_) {
    // The run context (one made from the configuration unless given), the
    // configuration and the log.
    Ref ctx = Ref::borrow(ctx_.ptr());
    if (ctx.is_none()) ctx = call(safe::module_attr(O.model, "RunContext"), config);
    safe::set_attr(self, N._ctx, ctx);
    safe::set_attr(self, N._config, config);
    call_method(self, N._init_log, log_level);

    // The gateway, and the token: the configuration's, or one from a login
    // with its user name and password.
    Ref get = attr(config, N.get);
    safe::set_attr(self, N._gateway_url, call(get, from_utf8("gateway_url")));
    check(!attr(self, N._gateway_url).is_none(), MSG_NO_GATEWAY_URL);
    Ref token = call(get, from_utf8("token"));
    if (token.is_none()) {
        Ref username = call(get, from_utf8("username"));
        Ref password = call(get, from_utf8("password"));
        Ref reply = call_method(self, N._login, attr(self, N._gateway_url), username, password);
        token = call_method(reply, N.get, from_utf8("token"));
    }
    safe::set_attr(self, N._token, token);
    check(!attr(self, N._token).is_none(), MSG_NO_TOKEN);

    // The WebSocket client, in place of an earlier init's; it connects on its
    // own thread.
    safe::set_attr(self, N._quote_server_url, safe::client_ws_url(self.ptr()));
    close_previous_connection(self.ptr());
    Ref app = safe::client_websocket_app(self.ptr(), attr(self, N._quote_server_url).get());
    safe::set_attr(self, N._quote_server, app);

    // The worker threads and the sending end of the signal channel.
    // The dispatchers read the client's attributes at every event, so those of
    // a first init serve every later connection: they are started once.
    bool workers_running = !Ref::steal(safe::attr_or_none(self.ptr(), N._zmq_sender)).is_none();
    if (!workers_running) {
        start_daemon(self.ptr(), N._bar_q_dispatcher, "bar_q_dispatcher");
        start_daemon(self.ptr(), N._tick_stock_q_dispatcher, "stock_q_dispatcher");
        start_daemon(self.ptr(), N._tick_future_q_dispatcher, "future_q_dispatcher");
        start_daemon(self.ptr(), N._signal_dispatcher, "signal_dispatcher");
    }
    start_daemon(self.ptr(), N._ws_run, "quote_server");
    if (!workers_running) {
        Ref sender = call_method(attr(self, N._zmq_context), N.socket, safe::module_attr(O.zmq, "PUSH"));
        call_method(sender, N.connect, from_utf8(SIGNAL_CHANNEL));
        safe::set_attr(self, N._zmq_sender, sender);
    }

    // The connection wait: ten polls a second apart, and a last look at the
    // flag after the tenth sleep.
    for (int poll = 0; poll < 10; ++poll) {
        if (safe::is_true(attr(self, N._ready))) break;
        call_method(attr(self, N._log), N.info, from_utf8(MSG_WAITING));
        call(safe::module_attr(modules().time, "sleep"), Ref::steal(PyFloat_FromDouble(1.0)));
    }
    if (!safe::is_true(attr(self, N._ready))) fail(PyExc_RuntimeError, MSG_CONNECT_FAILED);

    // on_init, on the calling thread.
    Ref on_init = attr(self, N._on_init);
    if (safe::is_true(on_init)) call(on_init, attr(self, N._ctx));
    return Ref::none();
}

Ref run_forever(Arg self) {
    check(safe::is_true(attr(self, N._ready)), MSG_NOT_READY);
    call(attr(self, N._run));
    return Ref::none();
}

Ref run_background(Arg self) {
    safe::start_thread(attr(self, N._run).get(), "quote_api_service", nullptr, safe::Daemon::yes);
    return Ref::none();
}

}  // namespace quote
}  // namespace norvane
