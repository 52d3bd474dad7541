// The class DataApi: its operations bound in the order of the class body,
// with the static method and the two cachetools-wrapped loaders.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "common/terminal.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

namespace {
struct DataApiInit {};

// Construction, configuration, login and the terminal methods.
void bind_login(obj cls) {
    using py::arg;
    obj none = py::none();
    def_init<DataApiInit>(cls, [](obj self) { ctor(self); }, "(self, /)");
    def_method(cls, "init", &init, "(self, /, config, log_level=None)", doc_init, arg("config"),
               arg("log_level") = none);
    def_method(cls, "assert_param", &assert_param, "(self, /)", doc_assert_param);
    def_method(cls, "do_login", &do_login, "(self, /)", doc_do_login);
    def_terminal_methods(cls);
}

// Accounts, capital, positions.
void bind_accounts(obj cls) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "get_margin_capital", &get_margin_capital, "(self, /, account_no)",
               doc_get_margin_capital, arg("account_no"));
    def_method(cls, "get_capital", &get_capital, "(self, /, account_no)", doc_get_capital, arg("account_no"));
    def_method(cls, "get_accounts", &get_accounts, "(self, /, account_no=None)", doc_get_accounts,
               arg("account_no") = none);
    def_method(cls, "get_margin_positions", &get_margin_positions, "(self, /, account_no)",
               doc_get_margin_positions, arg("account_no"));
    def_method(cls, "get_positions", &get_positions, "(self, /, account_no)", doc_get_positions,
               arg("account_no"));
}

// Ticks, live prices, signal, position-limit codes, the minimum buy share.
void bind_ticks(obj cls) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "get_ticks", &get_ticks, "(self, /, codes)", doc_get_ticks, arg("codes"));
    def_method(cls, "post_signal", &post_signal, "(self, /, signal_name, signal_data, algo_header=None)",
               doc_post_signal, arg("signal_name"), arg("signal_data"), arg("algo_header") = none);
    def_method(cls, "get_position_limit_low_codes", &get_position_limit_low_codes, "(self, /, account_nos)",
               doc_get_position_limit_low_codes, arg("account_nos"));
    def_method(cls, "get_position_limit_high_codes", &get_position_limit_high_codes,
               "(self, /, account_nos)", doc_get_position_limit_high_codes, arg("account_nos"));
    def_method(cls, "get_live_tick", &get_live_tick, "(self, /, codes)", doc_get_live_tick, arg("codes"));
    def_method(cls, "get_live_price", &get_live_price, "(self, /, code)", doc_get_live_price, arg("code"));
    def_method(cls, "get_live_price_dict", &get_live_price_dict, "(self, /, codes)", doc_get_live_price_dict,
               arg("codes"));
    def_static(cls, "get_min_buy_share",
               make_function("get_min_buy_share", &get_min_buy_share, "(code, /)", doc_get_min_buy_share,
                             arg("code"), py::pos_only()));
}

// The security master: its cached loader, the lookups, instruments.
void bind_securities(obj cls, obj TTLCache) {
    using py::arg;
    {
        obj key = py::cpp_function([](py::args) { return py::str("securities_info_dict"); },
                                   py::name("securities_info_dict_key"));
        obj fn = make_function("_load_A_stock_securities", &load_a_stock_securities, "(self, /)",
                               doc_load_a_stock_securities, arg("self"));
        py::setattr(cls, "_load_A_stock_securities",
                    cached_function(TTLCache(py::arg("maxsize") = 1, py::arg("ttl") = 18000), key, fn));
    }
    def_method(cls, "get_security_type", &get_security_type, "(self, /, code)", doc_get_security_type,
               arg("code"));
    def_method(cls, "get_security_exchange", &get_security_exchange, "(self, /, code)",
               doc_get_security_exchange, arg("code"));
    def_method(cls, "get_security_symbol", &get_security_symbol, "(self, /, code)", doc_get_security_symbol,
               arg("code"));
    def_method(cls, "get_security_name", &get_security_name, "(self, /, code)", doc_get_security_name,
               arg("code"));
    def_method(cls, "get_security_info", &get_security_info, "(self, /, code)", doc_get_security_info,
               arg("code"));
    def_method(cls, "instruments", &instruments, "(self, /, codes)", doc_instruments, arg("codes"));
}

// Target positions and the order plan.
void bind_planning(obj cls) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "calculate_target_position", &calculate_target_position,
               "(self, /, target_percent, target_total_value)", doc_calculate_target_position,
               arg("target_percent"), arg("target_total_value"));
    def_method(cls, "_get_data_url", &get_data_url, "(self, /)", nullptr);
    def_method(cls, "calculate_order_plan", &calculate_order_plan,
               "(self, /, target_percent, account_no, total_value=None, total_percent=None, fmt='qmt')",
               doc_calculate_order_plan, arg("target_percent"), arg("account_no"), arg("total_value") = none,
               arg("total_percent") = none, arg("fmt") = "qmt");
}

// Strategy-service reads and the archive.
void bind_strategy_reads(obj cls) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "get_strategy_positions", &get_strategy_positions, "(self, /, task_id, trade_date=None)",
               doc_get_strategy_positions, arg("task_id"), arg("trade_date") = none);
    def_method(cls, "get_strategy_trades", &get_strategy_trades, "(self, /, task_id, trade_date=None)",
               doc_get_strategy_trades, arg("task_id"), arg("trade_date") = none);
    def_method(cls, "get_strategy_orders", &get_strategy_orders, "(self, /, task_id, trade_date=None)",
               doc_get_strategy_orders, arg("task_id"), arg("trade_date") = none);
    def_method(cls, "get_strategy_capital", &get_strategy_capital, "(self, /, task_id, trade_date=None)",
               doc_get_strategy_capital, arg("task_id"), arg("trade_date") = none);
    def_method(cls, "get_strategy_tasks", &get_strategy_tasks,
               "(self, /, state=None, name=None, account_no=None, task_id=None, mode='production')",
               doc_get_strategy_tasks, arg("state") = none, arg("name") = none, arg("account_no") = none,
               arg("task_id") = none, arg("mode") = "production");
    def_method(cls, "archive_strategy_task", &archive_strategy_task,
               "(self, /, archive_path, task_id=None, trade_date=None, arch_order=False, arch_trade=True, "
               "arch_position=True, arch_capital=False, state=0, name=None, account_no=None)",
               doc_archive_strategy_task, arg("archive_path"), arg("task_id") = none, arg("trade_date") = none,
               arg("arch_order") = false, arg("arch_trade") = true, arg("arch_position") = true,
               arg("arch_capital") = false, arg("state") = 0, arg("name") = none, arg("account_no") = none);
}

// Daily bars, the trading calendar (its loader cached) and factors.
void bind_history(obj cls, obj TTLCache) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "get_price", &get_price,
               "(self, /, security_codes, start_date=None, end_date=None, frequency='day')", doc_get_price,
               arg("security_codes"), arg("start_date") = none, arg("end_date") = none,
               arg("frequency") = "day");
    {
        obj fn = make_function("_load_trade_date", &load_trade_date, "(self, /, market='CN')",
                               doc_load_trade_date, arg("self"), arg("market") = "CN");
        py::setattr(cls, "_load_trade_date",
                    cached_function(TTLCache(py::arg("maxsize") = 20, py::arg("ttl") = 18000), none, fn));
    }
    def_method(cls, "get_trade_date", &get_trade_date, "(self, /, start_date=None, end_date=None, market='CN')",
               doc_get_trade_date, arg("start_date") = none, arg("end_date") = none, arg("market") = "CN");
    def_method(cls, "get_trading_dates", &get_trading_dates,
               "(self, /, start_date=None, end_date=None, market='CN')", doc_get_trading_dates,
               arg("start_date") = none, arg("end_date") = none, arg("market") = "CN");
    def_method(cls, "get_prev_trade_date", &get_prev_trade_date, "(self, /, trade_date=None, market='CN')",
               doc_get_prev_trade_date, arg("trade_date") = none, arg("market") = "CN");
    def_method(cls, "get_last_trade_date", &get_last_trade_date, "(self, /, trade_date=None, market='CN')",
               doc_get_last_trade_date, arg("trade_date") = none, arg("market") = "CN");
    def_method(cls, "get_next_trade_date", &get_next_trade_date, "(self, /, trade_date=None, market='CN')",
               doc_get_next_trade_date, arg("trade_date") = none, arg("market") = "CN");
    def_method(cls, "get_factor", &get_factor, "(self, /, security_codes, factor, start_date=None, end_date=None)",
               doc_get_factor, arg("security_codes"), arg("factor"), arg("start_date") = none,
               arg("end_date") = none);
    def_method(cls, "_load_factor_info", &load_factor_info,
               "(self, /, security_code, factor, table, start_date=None, end_date=None)", doc_load_factor_info,
               arg("security_code"), arg("factor"), arg("table"), arg("start_date") = none, arg("end_date") = none);
}

// Position comparison, dashboard, strategy-service updates.
void bind_strategy_checks(obj cls) {
    using py::arg;
    obj none = py::none();
    def_method(cls, "compare_strategy_position_with_account", &compare_strategy_position_with_account,
               "(self, /, task_id, trade_date=None, df=True)", doc_compare_strategy_position_with_account,
               arg("task_id"), arg("trade_date") = none, arg("df") = true);
    def_method(cls, "strategy_dashboard", &strategy_dashboard, "(self, /)", doc_strategy_dashboard);
    def_method(cls, "update_strategy_position", &update_strategy_position,
               "(self, /, task_id, update_position_dict, mode='production')", doc_update_strategy_position,
               arg("task_id"), arg("update_position_dict"), arg("mode") = "production");
    def_method(cls, "update_strategy_capital", &update_strategy_capital,
               "(self, /, task_id, init_balance, mode='production')", doc_update_strategy_capital,
               arg("task_id"), arg("init_balance"), arg("mode") = "production");
}
}  // namespace

// DataApi, bound concern by concern in the order of the class body.
obj make_data_api_class() {
    obj cls = make_class("norvane.data", "DataApi");
    obj TTLCache = py::module_::import("cachetools").attr("TTLCache");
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
