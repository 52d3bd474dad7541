// Subscriptions over the quote WebSocket, and the level-2 and minute-bar
// queries over REST.
#include "common/fast_method.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"

namespace norvane {
namespace quote {

const char *const doc_subscribe_stock =
    "\n        订阅股票快照\n        :param security_code: 股票代码\n        :return:\n        ";
const char *const doc_subscribe_future =
    "\n        订阅期货快照\n        :param security_code: 期货代码\n        :return:\n        ";
const char *const doc_subscribe_minute_bar =
    "\n        订阅股票分钟线\n        :param security_code: 代码\n        :return:\n        ";
const char *const doc_get_live_tick = "\n        获取实时tick\n        :param codes: 字符串或者集合\n        :return:\n        ";
const char *const doc_get_minute_bar =
    "\n        获取分钟bar\n        :param codes: 证券代码，字符串（多个逗号分隔）或者集合\n        :return:\n        ";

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
    Ref log = safe::call(safe::import_attr("logging", "getLogger"), safe::from_utf8("quote"));
    if (!safe::is_true(safe::attr(self, N._ready))) {
        safe::call_method(log, NV_NAME(info), safe::from_utf8(MSG_SUB_REFUSED));
        return Ref::none();
    }
    Ref code = Ref::steal(PyObject_Format(arg, nullptr));
    Ref body = safe::dict();
    safe::set_item(body, "topic", safe::concat(safe::from_utf8(prefix), code, safe::from_utf8(suffix)));
    Ref envelope = safe::dict();
    safe::set_item(envelope, "type", safe::from_utf8("SUB"));
    safe::set_item(envelope, "body", body);
    Ref text = safe::call(safe::import_attr("json", "dumps"), envelope);
    safe::call_method(log, NV_NAME(info), safe::concat(safe::from_utf8(log_prefix), code));
    safe::call_method(safe::attr(self, N._quote_server), NV_NAME(send), text);
    return Ref::none();
}

obj gateway_url(obj self) {
    // Before init the attribute does not exist: no gateway either.
    obj gw = attr_or_none(self, NV_NAME(_gateway_url));
    py_assert(truthy(gw), MSG_NO_GATEWAY);
    return gw;
}

}  // namespace

namespace {
safe::Ref subscribe_stock(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "snapshot:", ":protobuf3", "subscribe stock snapshot: ");
}

safe::Ref subscribe_future(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "future_quote:", ":protobuf3", "订阅期货行情: ");
}

safe::Ref subscribe_minute_bar(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "kline:", "", "订阅分钟线行情: ");
}

safe::Ref subscribe_signal(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "signal:", "", "订阅信号: ");
}

safe::Ref subscribe_transaction(py::handle self, py::handle *a) {
    return subscribe(self.ptr(), a[0].ptr(), "transaction:", "", "订阅逐笔: ");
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
    obj url = gw + py::str("/api/securities/level2?securities=") + text_of(text);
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
    obj url = gw + py::str("/api/securities/klines/?token=") + text_of(self.attr("_token")) + py::str("&channel=sdk");
    py::dict headers;
    headers["Content-Type"] = "application/json;charset=UTF-8";
    obj resp = http_post(url, py::arg("data") = json_dumps(cut), py::arg("headers") = headers);
    if (!status_ok(resp)) {
        get_logger("quote").attr("error")(py::str(MSG_MINUTE_BAR_FAILED) + py::str(resp));
        return py::none();
    }
    return json_loads(resp.attr("text"));
}

}  // namespace quote
}  // namespace norvane
