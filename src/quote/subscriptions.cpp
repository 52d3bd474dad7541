// Subscriptions over the quote WebSocket, and the level-2 and minute-bar
// queries over REST.
#include "common/fast_method.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"

namespace norvane {
namespace quote {

namespace {

// A value as string formatting writes it ("{}".format(value)).
py::str text_of(py::handle value) {
    PyObject *s = PyObject_Format(value.ptr(), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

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

obj gateway_url(obj self) {
    // Before init the attribute does not exist: no gateway either.
    obj gw = attr_or_none(self, N._gateway_url);
    py_assert(truthy(gw), MSG_NO_GATEWAY);
    return gw;
}

}  // namespace

namespace {
safe::Ref subscribe_stock(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "snapshot:", ":protobuf3", LOG_SUB_STOCK);
}

safe::Ref subscribe_future(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "future_quote:", ":protobuf3", LOG_SUB_FUTURE);
}

safe::Ref subscribe_minute_bar(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "kline:", "", LOG_SUB_MINUTE_BAR);
}

safe::Ref subscribe_signal(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "signal:", "", LOG_SUB_SIGNAL);
}

safe::Ref subscribe_transaction(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "transaction:", "", LOG_SUB_TRANSACTION);
}

const char *const ARGS_SECURITY_CODE[] = {"security_code"};
const char *const ARGS_TOPIC[] = {"topic"};
}  // namespace

void def_subscriptions(py::handle cls) {
    def_fast<&subscribe_stock, 1>(cls, "subscribe_stock", ARGS_SECURITY_CODE, "($self, /, security_code)",
                                  doc_subscribe_stock);
    def_fast<&subscribe_future, 1>(cls, "subscribe_future", ARGS_SECURITY_CODE, "($self, /, security_code)",
                                   doc_subscribe_future);
    def_fast<&subscribe_minute_bar, 1>(cls, "subscribe_minute_bar", ARGS_SECURITY_CODE,
                                       "($self, /, security_code)", doc_subscribe_minute_bar);
    def_fast<&subscribe_signal, 1>(cls, "subscribe_signal", ARGS_TOPIC, "($self, /, topic)");
    def_fast<&subscribe_transaction, 1>(cls, "subscribe_transaction", ARGS_TOPIC, "($self, /, topic)");
}

obj get_live_tick(obj self, obj codes) {
    obj gw = gateway_url(self);
    obj text = py::isinstance<py::list>(codes) ? obj(py::str(",").attr("join")(codes)) : obj(text_of(codes));
    obj url = gw + py::str(LIVE_TICK_PATH) + text_of(text);
    obj resp = http_get(url);
    if (!status_ok(resp)) return py::none();
    return json_loads(resp.attr("text"));
}

obj get_minute_bar(obj self, obj codes) {
    obj gw = gateway_url(self);
    if (py::isinstance<py::str>(codes)) codes = codes.attr("split")(",");
    py::list cut;
    obj first_six = py::reinterpret_steal<obj>(PySlice_New(nullptr, py::int_(6).ptr(), nullptr));
    for (py::handle code : codes) cut.append(code[first_six]);
    obj url = gw + py::str(MINUTE_BAR_PATH) + text_of(self.attr("_token")) + py::str(MINUTE_BAR_CHANNEL);
    py::dict headers;
    headers["Content-Type"] = MINUTE_BAR_CONTENT_TYPE;
    obj resp = http_post(url, py::arg("data") = json_dumps(cut), py::arg("headers") = headers);
    if (!status_ok(resp)) {
        get_logger("quote").attr("error")(py::str(MSG_MINUTE_BAR_FAILED) + py::str(resp));
        return py::none();
    }
    return json_loads(resp.attr("text"));
}

}  // namespace quote
}  // namespace norvane
