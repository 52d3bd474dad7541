// Level-2 ticks from the gateway, live prices derived from them, held codes
// at a price limit, and the smallest buy quantity of a code.
#include "data/data.hpp"

namespace norvane {
namespace data {

namespace {

const char *const LEVEL2_PATH = "/api/securities/level2?securities=";

// Any str counts as text, subclasses (numpy.str_, ...) included.
bool is_text(py::handle x) { return PyUnicode_Check(x.ptr()) != 0; }

// Tick prices come in 1/10000 of the currency unit; the price is rounded to
// three decimals exactly as the interpreter's round() does (ties to even on
// the exact binary value). `round` is builtins.round, looked up once per call.
class PriceOf {
  public:
    PriceOf() : round_(safe::module_attr(modules().builtins, "round")), float_(safe::module_attr(modules().builtins, "float")) {}
    Ref operator()(const Ref &tick) const {
        Ref raw = call_method(tick, N.get, from_utf8("nMatch"), safe::integer(0));
        Ref price = Ref::steal(PyNumber_TrueDivide(call(float_, raw).get(), safe::integer(10000).get()));
        return call(round_, price, safe::integer(3));
    }

  private:
    Ref round_, float_;
};

// Held codes whose last price equals the given limit key of their tick, as
// [code, balance, "sell"] rows, account after account.
Ref limit_codes(PyObject *self, py::handle account_nos_arg, const char *limit) {
    check_param(self);
    Ref result = safe::list();
    Ref account_nos = Ref::borrow(account_nos_arg.ptr());
    if (is_text(account_nos_arg)) {
        account_nos = safe::list();
        safe::append(account_nos, account_nos_arg);
    }
    Ref match = from_utf8("nMatch"), limit_key = from_utf8(limit), code_key = from_utf8("szCode"),
        balance = from_utf8("balance"), sell = from_utf8("sell");
    safe::for_each(account_nos, [&](const Ref &account_no) {
        Ref positions = call_method(self, N.get_positions, account_no);
        Ref codes = Ref::steal(PySequence_List(call_method(positions, N.keys).get()));
        Ref ticks = call_method(self, N.get_ticks, codes);
        safe::for_each(ticks, [&](const Ref &tick) {
            if (!safe::equal(safe::item(tick, match), safe::item(tick, limit_key))) return;
            Ref code = safe::item(tick, code_key);
            Ref row = safe::list();
            safe::append(row, code);
            safe::append(row, safe::item(safe::item(positions, code), balance));
            safe::append(row, sell);
            safe::append(result, row);
        });
    });
    return result;
}

}  // namespace

Ref get_ticks(Arg self, Arg codes_) {
    check_param(self.ptr());
    Ref codes = Ref::borrow(codes_.ptr());
    if (is_text(codes_)) codes = call_method(codes, N.split, from_utf8(","));
    // Joining first keeps the join's own errors for non-text items; then each
    // code is percent-encoded with the separating "," kept, so "&", "#" or "="
    // inside a code cannot add or cut query parameters. Letters, digits and
    // "_.-~" stay as they are, so ordinary codes reach the URL unchanged.
    Ref joined = call_method(from_utf8(","), N.join, codes);
    Ref quoted = call_with(safe::module_attr(O.urllib_parse, "quote"), safe::tuple(joined),
                           keywords("safe", from_utf8(",")));
    Ref url = safe::add(safe::add(attr(self, N.gateway_url), from_utf8(LEVEL2_PATH)), quoted);
    Ref resp = http_get(url, keywords("headers", attr(self, N._headers)));
    return safe::json_loads(reply_text(resp).get());
}

Ref get_position_limit_low_codes(Arg self,
                                 Arg account_nos) { return limit_codes(self.ptr(), account_nos, "nLowLimited"); }

Ref get_position_limit_high_codes(Arg self,
                                  Arg account_nos) { return limit_codes(self.ptr(), account_nos, "nHighLimited"); }

Ref get_live_tick(Arg self, Arg codes) { return call_method(self, N.get_ticks, codes); }

Ref get_live_price(Arg self, Arg code) {
    Ref ticks = call_method(self, N.get_ticks, code);
    if (ticks.is_none() || safe::length(ticks) == 0) return safe::integer(0);
    return PriceOf()(safe::item_at(ticks, 0));
}

Ref get_live_price_dict(Arg self, Arg codes) {
    Ref ticks = call_method(self, N.get_ticks, codes);
    PriceOf price_of;
    Ref prices = safe::dict();
    Ref code_key = from_utf8("szCode");
    safe::for_each(ticks, [&](const Ref &tick) {
        Ref price = price_of(tick);
        safe::set_key(prices, call_method(tick, N.get, code_key, Py_None), price);
    });
    return prices;
}

Ref get_min_buy_share(Arg, Arg code) {
    Ref start = safe::integer(0), stop = safe::integer(3), step = safe::integer(1);
    Ref first_three = Ref::steal(PySlice_New(start.get(), stop.get(), step.get()));
    Ref prefix = safe::item(as_text(code), first_three);
    for (PyObject *star_market : {N.star_market_688, N.star_market_689}) {
        int same = safe::same_or_equal(prefix.get(), star_market);
        if (same < 0) throw PyError();
        if (same) return safe::integer(200);
    }
    return safe::integer(100);
}

}  // namespace data
}  // namespace norvane
