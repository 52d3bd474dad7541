// The trade client's security list: one cached download of the gateway's
// list for the whole process, and the lookup by the first six characters.
#include "trade/operations.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

// Both run when an order is made, often under a user's callback on a client
// thread: references are held as safe::Ref (exit_safe.hpp).
namespace {
using safe::attr;
using safe::call;
using safe::call_method;
using safe::PyError;
using safe::Ref;

// The wrapped function of _load_A_stock_securities (self is its argument).
Ref load_a_stock_securities(Arg, Arg self) {
    Ref url = Ref::steal(PyNumber_Add(attr(self, N._gateway_url).get(), N.securities_path));
    Ref headers = safe::dict();
    safe::set_item(headers, "Content-Type", N.json_type);
    safe::set_item(headers, "token", attr(self, N._token));
    Ref body = safe::dict();
    safe::set_item(body, "types", N.security_types);
    Ref kwargs = safe::dict();
    safe::set_item(kwargs, "headers", headers);
    safe::set_item(kwargs, "data", safe::json_dumps(body.get()));
    Ref resp = safe::http_request("get", url.get(), std::move(kwargs));
    if (safe::status_ok(resp)) {
        Ref reply = safe::json_loads(attr(resp, N.text).get());
        if (!reply.is_none() && safe::present_and_nonempty(reply)) {
            Ref securities = safe::dict();
            Ref symbol = safe::from_utf8("symbol");
            safe::for_each(reply,
                           [&](const Ref &entry) { safe::set_key(securities, safe::item(entry, symbol), entry); });
            return securities;
        }
    }
    safe::fail(PyExc_Exception, LOAD_FAILED);
}

Ref get_security_info(Arg self, Arg code) {
    // The Exception family only: an interrupt during the download goes on.
    return safe::catch_exception(
        [&] {
            Ref six = Ref::steal(PyLong_FromLong(6));
            Ref first_six = Ref::steal(PySlice_New(nullptr, six.get(), nullptr));
            Ref key = safe::item(safe::str(code), first_six);
            Ref securities = call_method(self, N._load_A_stock_securities);
            return call_method(securities, N.get, key);
        },
        [&] {
            safe::log_pending(self.ptr(), N._log, "TradeApi.get_security_info");
            return Ref::none();
        });
}

// The wrapped function takes its self as an argument of its own, positional
// only in its text signature (see the cache in trade_api.cpp).
}  // namespace

obj load_a_stock_securities_function(obj cls) {
    return fast_op<&load_a_stock_securities, ops::LOAD_A_STOCK_SECURITIES>(cls, 1);
}

void def_get_security_info(obj cls) {
    def_op<&get_security_info, ops::GET_SECURITY_INFO>(cls);
}

}  // namespace trade
}  // namespace norvane
