// Order entry and cancellation over the gateway's REST interface.
#include "trade/operations.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

// Every step below may run under a user's callback on a client thread (a
// strategy buys from its quote callback): references are held as safe::Ref
// and the steps are bound with def_op (exit_safe.hpp).
namespace {
using safe::attr;
using safe::call;
using safe::call_method;
using safe::concat;
using safe::PyError;
using safe::Ref;
using safe::status_ok;
using safe::set_item;

// self._gateway_url + middle + self._stock_account_no + tail, as texts.
Ref account_url(PyObject *self, const char *middle, const char *tail) {
    // Nothing is inserted between the parts, so middle must end in "/" and tail must start with
    // "/" or "?". With account 123 the order query ends in
    // "/api/counter-cache/query/orders/123?channel=sdk". Both attributes go through str, so an
    // account number held as an int works too.
    return concat(safe::str(attr(self, N._gateway_url)), safe::from_utf8(middle),
                  safe::str(attr(self, N._stock_account_no)), safe::from_utf8(tail));
}

// requests.<method>(url, headers=self._headers, data=json.dumps(body)), with
// the bounds of net.hpp.
Ref requests_call(const char *method, const Ref &url, PyObject *self, const Ref &body) {
    Ref headers = attr(self, N._headers);
    // Checked before the body is serialised, so a client whose _headers is still None sends
    // nothing.
    safe::check(!headers.is_none(), NO_HEADERS);
    Ref kwargs = safe::dict();
    set_item(kwargs, "headers", headers);
    set_item(kwargs, "data", safe::json_dumps(body.get()));
    return safe::http_request(method, url.get(), std::move(kwargs));
}

// The common path of buy and sell. The order enters the manager's _orders before the request goes
// out, so a report that overtakes the HTTP reply still finds it. An error raised while submitting
// passes to the caller and leaves the order in the book.
Ref place(PyObject *self, const char *side_text, long side, Arg code, Arg volume, Arg price, Arg kwargs) {
    Ref line = Ref::steal(Py_BuildValue("[sOOO]", side_text, code.ptr(), volume.ptr(), price.ptr()));
    call_method(attr(self, N._log), N.info, line);
    Ref args = safe::tuple(code, volume, price, Ref::steal(PyLong_FromLong(side)));
    Ref order = safe::call_with(attr(self, N._create_order).get(), args.get(), kwargs.ptr());
    // The decoded reply is dropped: the caller gets the order even when the gateway refused it,
    // and learns of a refusal from the order's status.
    call_method(self, N._submit_order, order);
    return order;
}

Ref buy(Arg self, Arg code, Arg volume, Arg price, Arg kwargs) {
    return place(self.ptr(), "buy", 1, code, volume, price, kwargs);
}

Ref sell(Arg self, Arg code, Arg volume, Arg price, Arg kwargs) {
    return place(self.ptr(), "sell", 2, code, volume, price, kwargs);
}

// Hands over to the manager's __create_order__, which draws the id, looks up the exchange and
// stores the order. The extra keywords travel that far and are ignored there.
Ref create_order(Arg self, Arg code, Arg volume, Arg price, Arg order_side, Arg kwargs) {
    Ref args = safe::tuple(code, volume, price, order_side);
    Ref make = attr(attr(self, N._order_manager), N.__create_order__);
    return safe::call_with(make.get(), args.get(), kwargs.ptr());
}

// The first fields of an order's request body: which order it is.
Ref order_identity(py::handle order) {
    Ref body = safe::dict();
    // The stream's reports carry this id back as order_original_id, and the book is keyed by it.
    set_item(body, "originalId", attr(order, N.order_original_id));
    set_item(body, "code", attr(order, N.code));
    set_item(body, "exchange", attr(order, N.exchange));
    return body;
}

Ref submit_order(Arg self, Arg order) {
    Ref url = account_url(self.ptr(), "/api/entrust-free/accounts/", "/orders?channel=sdk");
    Ref body = order_identity(order);
    set_item(body, "price", attr(order, N.price));
    set_item(body, "quantity", attr(order, N.quantity));
    set_item(body, "side", attr(order, N.order_side));
    set_item(body, "orderType", attr(order, N.order_type));
    set_item(body, "cashAccountNo", attr(self, N._stock_account_no));
    set_item(body, "tag", N.sdk_tag);
    Ref resp = requests_call("post", url, self.ptr(), body);
    Ref status = attr(resp, N.status_code);
    Ref log = attr(self, N._log);
    call_method(log, N.info, concat(N.order_sent, safe::str(order), N.status_part, safe::str(status)));
    // An accepted request leaves the order's status alone; the placement report on the stream
    // moves it on.
    if (status_ok(resp)) return safe::json_loads(attr(resp, N.text).get());

    // Refused, or not known to have arrived: told at WARNING. A 4xx refusal
    // will bring no report, so the order is marked failed in the book; after
    // any other status the outcome is unknown and the order stays as it is.
    Ref reply_text = attr(resp, N.text);
    call_method(log, N.warning, concat(N.order_refused, safe::str(order), N.status_part, safe::str(status),
                                       N.reply_part, safe::str(reply_text)));
    // -1 is also a valid result of the conversion, so only a pending exception marks a failure.
    long code = PyLong_AsLong(status.get());
    if (code == -1 && PyErr_Occurred()) throw PyError();
    // 400 and 499 mark the order failed; 500 does not.
    if (code >= 400 && code < 500) {
        // None takes the place of the report, as no report exists here. order_failed reads only
        // the event's order_id, and _on_fail is not called on this path.
        Ref args = safe::tuple(attr(order, N.order_original_id), Py_None);
        Ref kwargs = safe::dict();
        set_item(kwargs, "reason", reply_text);
        Ref Failed = attr(the_module.handle(), N.Failed);
        Ref failed = safe::call_with(Failed.get(), args.get(), kwargs.get());
        call_method(attr(self, N._order_manager), N.order_failed, failed);
    }
    // A reply that is no JSON (ValueError) reads as None.
    return safe::catch_error([&] { return safe::json_loads(reply_text.get()); },
                             [] {
                                 // Any other error stays pending and is passed on. A swallowed
                                 // ValueError must be cleared before a value is returned, or the
                                 // interpreter would find a result with an exception set.
                                 if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw PyError();
                                 PyErr_Clear();
                                 return Ref::none();
                             });
}

// Order(**kwargs)
Ref make_order(const Ref &kwargs) {
    Ref no_args = safe::tuple();
    Ref Order = attr(the_module.handle(), N.Order);
    return safe::call_with(Order.get(), no_args.get(), kwargs.get());
}

// Queries the gateway for the order's details, then cancels through a temporary Order that is
// never put in the book. The booked order changes only when the cancellation report arrives.
Ref cancel_order(Arg self, Arg order_exchange_id, Arg /*kwargs*/) {
    Ref line = Ref::steal(Py_BuildValue("[sO]", "cancel_order", order_exchange_id.ptr()));
    call_method(attr(self, N._log), N.info, line);
    Ref rows = call_method(self, N._get_order, order_exchange_id);
    Ref kwargs = safe::dict();
    // _get_order gives None when its request is not accepted. In that case, or with no rows, the
    // Order is built from the exchange id alone.
    if (!rows.is_none() && safe::present_and_nonempty(rows)) {
        Ref first = Ref::steal(PyLong_FromLong(0));
        Ref get = attr(safe::item(rows, first), N.get);
        Ref empty = safe::from_utf8("");
        // A missing quantity becomes None, while the three fields below fall back to an empty
        // text.
        set_item(kwargs, "quantity", call(get, N.key_quantity));
        set_item(kwargs, "code", call(get, N.key_code, empty));
        set_item(kwargs, "exchange", call(get, N.key_exchange, empty));
        set_item(kwargs, "order_original_id", call(get, N.key_original_id, empty));
    }
    set_item(kwargs, "order_exchange_id", order_exchange_id);
    Ref target = make_order(kwargs);
    call_method(self, N._cancel_order, target);
    return Ref::none();
}

Ref get_order(Arg self, Arg order_exchange_id) {
    Ref url = account_url(self.ptr(), "/api/counter-cache/query/orders/", "?channel=sdk");
    Ref body = safe::dict();
    set_item(body, "exchange_id", order_exchange_id);
    Ref resp = requests_call("get", url, self.ptr(), body);
    if (status_ok(resp)) return safe::json_loads(attr(resp, N.text).get());
    return Ref::none();
}

Ref cancel_order_request(Arg self, Arg order) {
    Ref url = account_url(self.ptr(), "/api/entrust-free/accounts/", "/order_cancellations?channel=sdk");
    Ref body = order_identity(order);
    set_item(body, "cancelOrderExchangeId", attr(order, N.order_exchange_id));
    set_item(body, "tag", N.sdk_tag);
    Ref resp = requests_call("post", url, self.ptr(), body);
    Ref line = concat(N.cancel_sent, safe::str(order), N.status_part, safe::str(attr(resp, N.status_code)));
    Ref log = attr(self, N._log);
    if (status_ok(resp)) {
        // Decoded before the line is logged, so a reply that is no JSON raises without leaving
        // that line.
        Ref reply = safe::json_loads(attr(resp, N.text).get());
        call_method(log, N.info, line);
        return reply;
    }
    // A refused cancellation is only logged and answered with None; the order's status stays as it
    // was.
    call_method(log, N.info, line);
    return Ref::none();
}

// The manager returns its own _orders dict, not a copy: changes made by the caller alter the book.
Ref get_orders(Arg self) { return call_method(attr(self, N._order_manager), N.get_orders); }
}  // namespace

void def_order_entry(obj cls) {
    def_op<&buy, ops::BUY>(cls);
    def_op<&sell, ops::SELL>(cls);
    def_op<&cancel_order, ops::CANCEL_ORDER>(cls);
    def_op<&get_orders, ops::GET_ORDERS>(cls);
    def_op<&create_order, ops::CREATE_ORDER>(cls);
    def_op<&get_order, ops::GET_ORDER>(cls);
    def_op<&submit_order, ops::SUBMIT_ORDER>(cls);
    def_op<&cancel_order_request, ops::CANCEL_ORDER_REQUEST>(cls);
}

}  // namespace trade
}  // namespace norvane
