// Subscriptions over the quote WebSocket, and the level-2 and minute-bar
// queries over REST.
#include "common/http.hpp"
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
// connection is open; otherwise logs the refusal and sends nothing.
obj subscribe(obj self, obj arg, const char *prefix, const char *suffix, const char *log_prefix) {
    obj log = get_logger("quote");
    if (!truthy(self.attr("_ready"))) {
        log.attr("info")(MSG_SUB_REFUSED);
        return py::none();
    }
    py::str code = text_of(arg);
    py::dict body;
    body["topic"] = py::str(prefix) + code + py::str(suffix);
    py::dict envelope;
    envelope["type"] = "SUB";
    envelope["body"] = body;
    obj text = json_dumps(envelope);
    log.attr("info")(py::str(log_prefix) + code);
    self.attr("_quote_server").attr("send")(text);
    return py::none();
}

obj gateway_url(obj self) {
    // Before init the attribute does not exist: no gateway either.
    obj gw = py::none();
    PyObject *o = PyObject_GetAttrString(self.ptr(), "_gateway_url");
    if (o)
        gw = py::reinterpret_steal<obj>(o);
    else if (PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    else
        throw py::error_already_set();
    py_assert(truthy(gw), MSG_NO_GATEWAY);
    return gw;
}

}  // namespace

obj subscribe_stock(obj self, obj security_code) {
    return subscribe(self, security_code, "snapshot:", ":protobuf3", "subscribe stock snapshot: ");
}

obj subscribe_future(obj self, obj security_code) {
    return subscribe(self, security_code, "future_quote:", ":protobuf3", "订阅期货行情: ");
}

obj subscribe_minute_bar(obj self, obj security_code) {
    return subscribe(self, security_code, "kline:", "", "订阅分钟线行情: ");
}

obj subscribe_signal(obj self, obj topic) { return subscribe(self, topic, "signal:", "", "订阅信号: "); }

obj subscribe_transaction(obj self, obj topic) { return subscribe(self, topic, "transaction:", "", "订阅逐笔: "); }

obj get_live_tick(obj self, obj codes) {
    obj gw = gateway_url(self);
    obj text = py::isinstance<py::list>(codes) ? obj(py::str(",").attr("join")(codes)) : obj(text_of(codes));
    obj url = gw + py::str("/api/securities/level2?securities=") + text_of(text);
    obj resp = requests_function("get", url)(url);
    if (!obj(resp.attr("status_code")).equal(py::int_(200))) return py::none();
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
    obj resp = requests_function("post", url)(url, py::arg("data") = json_dumps(cut), py::arg("headers") = headers);
    if (!obj(resp.attr("status_code")).equal(py::int_(200))) {
        get_logger("quote").attr("error")(py::str(MSG_MINUTE_BAR_FAILED) + py::str(resp));
        return py::none();
    }
    return json_loads(resp.attr("text"));
}

}  // namespace quote
}  // namespace norvane
