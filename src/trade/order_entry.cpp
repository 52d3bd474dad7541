// Order entry and cancellation over the gateway's REST interface.
#include "common/http.hpp"
#include "common/pyutil.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

const char *const doc_buy =
    "\n"
    "        买入委托\n"
    "        :param code: 代码\n"
    "        :param volume: 委托数量\n"
    "        :param price: 价格\n"
    "        :param kwargs:\n"
    "        :return:\n"
    "        ";

const char *const doc_cancel_order =
    "\n"
    "        撤单\n"
    "        :param order_exchange_id: 交易所编号\n"
    "        :param kwargs:\n"
    "        :return:\n"
    "        ";

namespace {

obj account_url(obj self, const char *middle, const char *tail) {
    return py::str(self.attr("_gateway_url")) + py::str(middle) + py::str(self.attr("_stock_account_no")) +
           py::str(tail);
}

obj requests_call(const char *method, obj url, obj self, py::dict body) {
    py_assert(!self.attr("_headers").is_none(), NO_HEADERS);
    return requests_function(method, url)(py::arg("url") = url, py::arg("headers") = self.attr("_headers"),
                                           py::arg("data") = json_dumps(body), py::arg("timeout") = http_timeout());
}

bool status_ok(obj resp) { return obj(resp.attr("status_code")).equal(py::int_(200)); }

obj place(obj self, const char *side_text, int side, obj code, obj volume, obj price, py::kwargs kwargs) {
    py::list line;
    line.append(side_text);
    line.append(code);
    line.append(volume);
    line.append(price);
    self.attr("_log").attr("info")(line);
    obj order = self.attr("_create_order")(code, volume, price, side, **kwargs);
    self.attr("_submit_order")(order);
    return order;
}
}  // namespace

obj buy(obj self, obj code, obj volume, obj price, py::kwargs kwargs) {
    return place(self, "buy", 1, code, volume, price, kwargs);
}

obj sell(obj self, obj code, obj volume, obj price, py::kwargs kwargs) {
    return place(self, "sell", 2, code, volume, price, kwargs);
}

obj create_order(obj self, obj code, obj volume, obj price, obj order_side, py::kwargs kwargs) {
    return self.attr("_order_manager").attr("__create_order__")(code, volume, price, order_side, **kwargs);
}

obj submit_order(obj self, obj order) {
    obj url = account_url(self, "/api/entrust-free/accounts/", "/orders?channel=sdk");
    py::dict body;
    body["originalId"] = order.attr("order_original_id");
    body["code"] = order.attr("code");
    body["exchange"] = order.attr("exchange");
    body["price"] = order.attr("price");
    body["quantity"] = order.attr("quantity");
    body["side"] = order.attr("order_side");
    body["orderType"] = order.attr("order_type");
    body["cashAccountNo"] = self.attr("_stock_account_no");
    body["tag"] = "sdk";
    obj resp = requests_call("post", url, self, body);
    obj status = resp.attr("status_code");
    obj log = self.attr("_log");
    log.attr("info")(py::str("报单：") + py::str(order) + py::str(", status: ") + py::str(status));
    if (status_ok(resp)) return json_loads(resp.attr("text"));

    // Refused, or not known to have arrived: told at WARNING. A 4xx refusal
    // will bring no report, so the order is marked failed in the book; after
    // any other status the outcome is unknown and the order stays as it is.
    obj reply_text = resp.attr("text");
    log.attr("warning")(py::str("报单失败：") + py::str(order) + py::str(", status: ") + py::str(status) +
                        py::str(", reply: ") + py::str(reply_text));
    int code = status.cast<int>();
    if (code >= 400 && code < 500) {
        obj failed = module().attr("Failed")(order.attr("order_original_id"), py::none(),
                                             py::arg("reason") = reply_text);
        self.attr("_order_manager").attr("order_failed")(failed);
    }
    try {
        return json_loads(reply_text);
    } catch (py::error_already_set &err) {
        if (!err.matches(PyExc_ValueError)) throw;
        return py::none();
    }
}

obj cancel_order(obj self, obj order_exchange_id, py::kwargs) {
    py::list line;
    line.append("cancel_order");
    line.append(order_exchange_id);
    self.attr("_log").attr("info")(line);
    obj rows = self.attr("_get_order")(order_exchange_id);
    obj target;
    obj Order = module().attr("Order");
    if (!rows.is_none() && present_and_nonempty(rows)) {
        obj row = rows[py::int_(0)];
        obj get = row.attr("get");
        target = Order(py::arg("quantity") = get("quantity"), py::arg("code") = get("code", ""),
                       py::arg("exchange") = get("exchange", ""), py::arg("order_original_id") = get("originalId", ""),
                       py::arg("order_exchange_id") = order_exchange_id);
    } else {
        target = Order(py::arg("order_exchange_id") = order_exchange_id);
    }
    self.attr("_cancel_order")(target);
    return py::none();
}

obj get_orders(obj self) { return self.attr("_order_manager").attr("get_orders")(); }

obj get_order(obj self, obj order_exchange_id) {
    obj url = account_url(self, "/api/counter-cache/query/orders/", "?channel=sdk");
    py::dict body;
    body["exchange_id"] = order_exchange_id;
    obj resp = requests_call("get", url, self, body);
    if (status_ok(resp)) return json_loads(resp.attr("text"));
    return py::none();
}

obj cancel_order_request(obj self, obj order) {
    obj url = account_url(self, "/api/entrust-free/accounts/", "/order_cancellations?channel=sdk");
    py::dict body;
    body["originalId"] = order.attr("order_original_id");
    body["code"] = order.attr("code");
    body["exchange"] = order.attr("exchange");
    body["cancelOrderExchangeId"] = order.attr("order_exchange_id");
    body["tag"] = "sdk";
    obj resp = requests_call("post", url, self, body);
    obj line = py::str("撤单：") + py::str(order) + py::str(", status: ") + py::str(resp.attr("status_code"));
    if (status_ok(resp)) {
        obj reply = json_loads(resp.attr("text"));
        self.attr("_log").attr("info")(line);
        return reply;
    }
    self.attr("_log").attr("info")(line);
    return py::none();
}

}  // namespace trade
}  // namespace norvane
