// Level-2 ticks from the gateway, live prices derived from them, held codes
// at a price limit, and the smallest buy quantity of a code.
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_ticks = nullptr;
const char *const doc_get_position_limit_low_codes = nullptr;
const char *const doc_get_position_limit_high_codes = nullptr;
const char *const doc_get_live_tick =
    "\n"
    "        获取实时tick数据\n"
    "        :param codes: 证券代码 字符串（多个逗号分隔）或者集合\n"
    "        :return:\n"
    "        ";
const char *const doc_get_live_price =
    "\n"
    "        获取单个标的的最新价格\n"
    "        :param code:\n"
    "        :return:\n"
    "        ";
const char *const doc_get_live_price_dict =
    "\n"
    "        获取多个标的最新价\n"
    "        :param codes: 字符串（多个逗号分隔）或者集合\n"
    "        :return: dict\n"
    "        ";
const char *const doc_get_min_buy_share = nullptr;

namespace {

const char *const LEVEL2_PATH = "/api/securities/level2?securities=";

// Any str counts as text, subclasses (numpy.str_, ...) included.
bool is_text(py::handle x) { return PyUnicode_Check(x.ptr()) != 0; }

// Tick prices come in 1/10000 of the currency unit; the price is rounded to
// three decimals exactly as the interpreter's round() does (ties to even on
// the exact binary value). `round` is builtins.round, looked up once per call.
class PriceOf {
  public:
    PriceOf() : round_(import_attr("builtins", "round")), float_(import_attr("builtins", "float")) {}
    obj operator()(py::handle tick) const {
        obj raw = tick.attr("get")(match_, zero_);
        obj price = float_(raw) / py::int_(10000);
        return round_(price, 3);
    }

  private:
    obj round_, float_;
    py::str match_{"nMatch"};
    py::int_ zero_{0};
};

// Held codes whose last price equals the given limit key of their tick, as
// [code, balance, "sell"] rows, account after account.
obj limit_codes(obj self, obj account_nos, const char *limit) {
    self.attr("assert_param")();
    py::list result;
    if (is_text(account_nos)) {
        py::list one;
        one.append(account_nos);
        account_nos = std::move(one);
    }
    py::str match("nMatch"), limit_key(limit), code_key("szCode"), balance("balance"), sell("sell");
    for (py::handle account_no : account_nos) {
        obj positions = self.attr("get_positions")(account_no);
        py::list codes(positions.attr("keys")());
        obj ticks = self.attr("get_ticks")(codes);
        for (py::handle tick : ticks) {
            if (!py_eq(tick[match], tick[limit_key])) continue;
            obj code = tick[code_key];
            py::list row;
            row.append(code);
            row.append(positions[code][balance]);
            row.append(sell);
            result.append(row);
        }
    }
    return std::move(result);
}

}  // namespace

obj get_ticks(obj self, obj codes) {
    self.attr("assert_param")();
    if (is_text(codes)) codes = codes.attr("split")(",");
    // Joining first keeps the join's own errors for non-text items; then each
    // code is percent-encoded with the separating "," kept, so "&", "#" or "="
    // inside a code cannot add or cut query parameters. Letters, digits and
    // "_.-~" stay as they are, so ordinary codes reach the URL unchanged.
    obj joined = py::str(",").attr("join")(codes);
    obj quoted = import_attr("urllib.parse", "quote")(joined, py::arg("safe") = ",");
    obj url = obj(self.attr("gateway_url")) + py::str(LEVEL2_PATH) + quoted;
    obj resp = http_get(url, py::arg("headers") = self.attr("_headers"));
    return json_loads(resp.attr("text"));
}

obj get_position_limit_low_codes(obj self, obj account_nos) { return limit_codes(self, account_nos, "nLowLimited"); }

obj get_position_limit_high_codes(obj self, obj account_nos) {
    return limit_codes(self, account_nos, "nHighLimited");
}

obj get_live_tick(obj self, obj codes) { return self.attr("get_ticks")(codes); }

obj get_live_price(obj self, obj code) {
    obj ticks = self.attr("get_ticks")(code);
    if (ticks.is_none() || py::len(ticks) == 0) return py::int_(0);
    return PriceOf()(ticks[py::int_(0)]);
}

obj get_live_price_dict(obj self, obj codes) {
    obj ticks = self.attr("get_ticks")(codes);
    PriceOf price_of;
    py::dict prices;
    py::str code_key("szCode");
    obj none = py::none();
    for (py::handle tick : ticks) prices[tick.attr("get")(code_key, none)] = price_of(tick);
    return std::move(prices);
}

obj get_min_buy_share(obj code) {
    obj prefix = py::str(code)[py::slice(0, 3, 1)];
    if (prefix.equal(py::str("688")) || prefix.equal(py::str("689"))) return py::int_(200);
    return py::int_(100);
}

}  // namespace data
}  // namespace norvane
