// The class DataApi: its operations bound in the order of the class body,
// with the static method and the two cachetools-wrapped loaders.
#include "data/data.hpp"
#include "data/operations.hpp"

namespace norvane {
namespace data {

namespace {
using namespace ops;

// The cache key of the security master: one entry, whatever the positional
// arguments; a keyword argument is a TypeError.
PyObject *securities_key(PyObject *, PyObject *) {
    safe::raw_incref(N.securities_key);
    return N.securities_key;
}

// Construction, configuration, login and the terminal methods.
void bind_login(obj cls) {
    def_op<&ctor, CTOR>(cls);
    def_op<&init, INIT>(cls);
    def_op<&assert_param, ASSERT_PARAM>(cls);
    def_op<&do_login, DO_LOGIN>(cls);
    def_terminal_methods(cls);
}

// Accounts, capital, positions.
void bind_accounts(obj cls) {
    def_op<&get_margin_capital, GET_MARGIN_CAPITAL>(cls);
    def_op<&get_capital, GET_CAPITAL>(cls);
    def_op<&get_accounts, GET_ACCOUNTS>(cls);
    def_op<&get_margin_positions, GET_MARGIN_POSITIONS>(cls);
    def_op<&get_positions, GET_POSITIONS>(cls);
}

// Ticks, live prices, signal, position-limit codes, the minimum buy share.
void bind_ticks(obj cls) {
    def_op<&get_ticks, GET_TICKS>(cls);
    def_op<&post_signal, POST_SIGNAL>(cls);
    def_op<&get_position_limit_low_codes, GET_POSITION_LIMIT_LOW_CODES>(cls);
    def_op<&get_position_limit_high_codes, GET_POSITION_LIMIT_HIGH_CODES>(cls);
    def_op<&get_live_tick, GET_LIVE_TICK>(cls);
    def_op<&get_live_price, GET_LIVE_PRICE>(cls);
    def_op<&get_live_price_dict, GET_LIVE_PRICE_DICT>(cls);
    // a static method whose argument is positional-only
    def_static(cls, "get_min_buy_share", fast_op<&get_min_buy_share, GET_MIN_BUY_SHARE>(cls, 1));
}

// The security master: its cached loader, the lookups, instruments.
void bind_securities(obj cls, obj TTLCache) {
    {
        obj key = raw_function("securities_info_dict_key", &securities_key, METH_VARARGS, nullptr, nullptr);
        obj fn = fast_op<&load_a_stock_securities, LOAD_A_STOCK_SECURITIES>(cls, 1);
        py::setattr(cls, "_load_A_stock_securities",
                    cached_function(TTLCache(py::arg("maxsize") = 1, py::arg("ttl") = 18000), key, fn));
    }
    def_op<&get_security_type, GET_SECURITY_TYPE>(cls);
    def_op<&get_security_exchange, GET_SECURITY_EXCHANGE>(cls);
    def_op<&get_security_symbol, GET_SECURITY_SYMBOL>(cls);
    def_op<&get_security_name, GET_SECURITY_NAME>(cls);
    def_op<&get_security_info, GET_SECURITY_INFO>(cls);
    def_op<&instruments, INSTRUMENTS>(cls);
}

// Target positions and the order plan.
void bind_planning(obj cls) {
    def_op<&calculate_target_position, CALCULATE_TARGET_POSITION>(cls);
    def_op<&get_data_url, GET_DATA_URL>(cls);
    def_op<&calculate_order_plan, CALCULATE_ORDER_PLAN>(cls);
}

// Strategy-service reads and the archive.
void bind_strategy_reads(obj cls) {
    def_op<&get_strategy_positions, GET_STRATEGY_POSITIONS>(cls);
    def_op<&get_strategy_trades, GET_STRATEGY_TRADES>(cls);
    def_op<&get_strategy_orders, GET_STRATEGY_ORDERS>(cls);
    def_op<&get_strategy_capital, GET_STRATEGY_CAPITAL>(cls);
    def_op<&get_strategy_tasks, GET_STRATEGY_TASKS>(cls);
    def_op<&archive_strategy_task, ARCHIVE_STRATEGY_TASK>(cls);
}

// Daily bars, the trading calendar (its loader cached) and factors.
void bind_history(obj cls, obj TTLCache) {
    obj none = py::none();
    def_op<&get_price, GET_PRICE>(cls);
    {
        obj fn = fast_op<&load_trade_date, LOAD_TRADE_DATE>(cls, 1);
        py::setattr(cls, "_load_trade_date",
                    cached_function(TTLCache(py::arg("maxsize") = 20, py::arg("ttl") = 18000), none, fn));
    }
    def_op<&get_trade_date, GET_TRADE_DATE>(cls);
    def_op<&get_trading_dates, GET_TRADING_DATES>(cls);
    def_op<&get_prev_trade_date, GET_PREV_TRADE_DATE>(cls);
    def_op<&get_last_trade_date, GET_LAST_TRADE_DATE>(cls);
    def_op<&get_next_trade_date, GET_NEXT_TRADE_DATE>(cls);
    def_op<&get_factor, GET_FACTOR>(cls);
    def_op<&load_factor_info, LOAD_FACTOR_INFO>(cls);
}

// Position comparison, dashboard, strategy-service updates.
void bind_strategy_checks(obj cls) {
    def_op<&compare_strategy_position_with_account, COMPARE_STRATEGY_POSITION_WITH_ACCOUNT>(cls);
    def_op<&strategy_dashboard, STRATEGY_DASHBOARD>(cls);
    def_op<&update_strategy_position, UPDATE_STRATEGY_POSITION>(cls);
    def_op<&update_strategy_capital, UPDATE_STRATEGY_CAPITAL>(cls);
}
}  // namespace

// DataApi, bound concern by concern in the order of the class body.
obj make_data_api_class() {
    obj cls = make_class("norvane.data", "DataApi");
    obj TTLCache = safe::as_object(safe::module_attr(modules().cachetools, "TTLCache"));
    bind_login(cls);
    bind_accounts(cls);
    bind_ticks(cls);
    bind_securities(cls, TTLCache);
    bind_planning(cls);
    bind_strategy_reads(cls);
    bind_history(cls, TTLCache);
    bind_strategy_checks(cls);
    return cls;
}

}  // namespace data
}  // namespace norvane
