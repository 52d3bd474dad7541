// Subscriptions over the quote WebSocket, and the level-2 and minute-bar
// queries over REST.
#include "quote/operations.hpp"
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

namespace {

using safe::Ref;

// A value as string formatting writes it ("{}".format(value)).
Ref text_of(PyObject *value) { return Ref::steal(PyObject_Format(value, nullptr)); }

// Sends {"type": "SUB", "body": {"topic": prefix + arg + suffix}} while the
// connection is open; otherwise logs the refusal and sends nothing. Often
// called from a callback (a re-subscription in on_connected): references are
// held as safe::Ref (exit_safe.hpp).
safe::Ref subscribe(PyObject *self, PyObject *arg, const char *prefix, const char *suffix, const char *log_prefix) {
    using safe::Ref;
    Ref log = safe::call(safe::attr(modules().logging, N.getLogger), safe::from_utf8("quote"));
    if (!safe::is_true(safe::attr(self, N._ready))) {
        safe::call_method(log, N.info, safe::from_utf8(MSG_SUB_REFUSED));
        return Ref::none();
    }
    Ref code = Ref::steal(PyObject_Format(arg, nullptr));
    Ref body = safe::dict();
    safe::set_item(body, "topic", safe::concat(safe::from_utf8(prefix), code, safe::from_utf8(suffix)));
    Ref envelope = safe::dict();
    safe::set_item(envelope, "type", safe::from_utf8("SUB"));
    safe::set_item(envelope, "body", body);
    Ref text = safe::call(safe::attr(modules().json, N.dumps), envelope);
    safe::call_method(log, N.info, safe::concat(safe::from_utf8(log_prefix), code));
    safe::call_method(safe::attr(self, N._quote_server), N.send, text);
    return Ref::none();
}

Ref gateway_url(PyObject *self) {
    // Before init the attribute does not exist: no gateway either.
    Ref gw = Ref::steal(safe::attr_or_none(self, N._gateway_url));
    safe::check(safe::is_true(gw), MSG_NO_GATEWAY);
    return gw;
}

}  // namespace

namespace {
safe::Ref subscribe_stock(Arg self, Arg security_code) {
    return subscribe(self.ptr(), security_code.ptr(), "snapshot:", ":protobuf3", LOG_SUB_STOCK);
}

safe::Ref subscribe_future(Arg self, Arg security_code) {
    return subscribe(self.ptr(), security_code.ptr(), "future_quote:", ":protobuf3", LOG_SUB_FUTURE);
}

safe::Ref subscribe_minute_bar(Arg self, Arg security_code) {
    return subscribe(self.ptr(), security_code.ptr(), "kline:", "", LOG_SUB_MINUTE_BAR);
}

safe::Ref subscribe_signal(Arg self, Arg topic) {
    return subscribe(self.ptr(), topic.ptr(), "signal:", "", LOG_SUB_SIGNAL);
}

safe::Ref subscribe_transaction(Arg self, Arg topic) {
    return subscribe(self.ptr(), topic.ptr(), "transaction:", "", LOG_SUB_TRANSACTION);
}

}  // namespace

void def_subscriptions(py::handle cls) {
    def_op<&subscribe_stock, ops::SUBSCRIBE_STOCK>(cls);
    def_op<&subscribe_future, ops::SUBSCRIBE_FUTURE>(cls);
    def_op<&subscribe_minute_bar, ops::SUBSCRIBE_MINUTE_BAR>(cls);
    def_op<&subscribe_signal, ops::SUBSCRIBE_SIGNAL>(cls);
    def_op<&subscribe_transaction, ops::SUBSCRIBE_TRANSACTION>(cls);
}

// The REST queries below wait for the network: nothing on their frames is
// owned other than through safe::Ref.
Ref get_live_tick(Arg self, Arg codes_) {
    PyObject *codes = codes_.ptr();
    Ref gw = gateway_url(self.ptr());
    Ref text = PyList_Check(codes) ? safe::call_method(safe::from_utf8(","), N.join, codes) : text_of(codes);
    Ref url = safe::add(safe::add(gw, safe::from_utf8(LIVE_TICK_PATH)), text_of(text.get()));
    Ref resp = safe::http_request("get", url.get(), safe::dict());
    if (!safe::status_ok(resp)) return Ref::none();
    return safe::json_loads(safe::attr(resp, N.text).get());
}

Ref get_minute_bar(Arg self, Arg codes_) {
    Ref gw = gateway_url(self.ptr());
    Ref codes = Ref::borrow(codes_.ptr());
    if (PyUnicode_Check(codes.get())) codes = safe::call_method(codes, N.split, safe::from_utf8(","));
    Ref cut = safe::list();
    Ref six = safe::integer(6);
    safe::for_each(codes, [&](const Ref &code) { safe::append(cut, safe::slice(code, nullptr, six.get())); });
    // left to right, as Python adds: the token is read after gw + path
    Ref url = safe::add(gw, safe::from_utf8(MINUTE_BAR_PATH));
    url = safe::add(url, text_of(safe::attr(self, N._token).get()));
    url = safe::add(url, safe::from_utf8(MINUTE_BAR_CHANNEL));
    Ref headers = safe::keywords("Content-Type", safe::from_utf8(MINUTE_BAR_CONTENT_TYPE));
    Ref body = safe::json_dumps(cut.get());
    Ref resp = safe::http_request("post", url.get(), safe::keywords("data", body, "headers", headers));
    if (!safe::status_ok(resp)) {
        Ref line = safe::add(safe::from_utf8(MSG_MINUTE_BAR_FAILED), safe::str(resp));
        safe::call_method(safe::get_logger("quote"), N.error, line);
        return Ref::none();
    }
    return safe::json_loads(safe::attr(resp, N.text).get());
}

}  // namespace quote
}  // namespace norvane
