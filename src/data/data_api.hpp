// DataApi: the data client. One function per operation, grouped in one file
// per concern; data_api.cpp binds them in the class body's order.
// Each doc_* is the operation's docstring, or nullptr when it has none.
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace data {
namespace py = pybind11;
using obj = py::object;

// login.cpp: construction, configuration, login
void ctor(obj self);
obj init(obj self, obj config, obj log_level);
obj assert_param(obj self);
obj do_login(obj self);
obj get_data_url(obj self);
extern const char *const doc_init, *const doc_assert_param, *const doc_do_login;

// accounts.cpp: accounts, capital, positions
obj get_margin_capital(obj self, obj account_no);
obj get_capital(obj self, obj account_no);
obj get_accounts(obj self, obj account_no);
obj get_margin_positions(obj self, obj account_no);
obj get_positions(obj self, obj account_no);
extern const char *const doc_get_margin_capital, *const doc_get_capital, *const doc_get_accounts,
    *const doc_get_margin_positions, *const doc_get_positions;

// ticks.cpp: level-2 ticks, live prices, position-limit codes
obj get_ticks(obj self, obj codes);
obj get_position_limit_low_codes(obj self, obj account_nos);
obj get_position_limit_high_codes(obj self, obj account_nos);
obj get_live_tick(obj self, obj codes);
obj get_live_price(obj self, obj code);
obj get_live_price_dict(obj self, obj codes);
obj get_min_buy_share(obj code);
extern const char *const doc_get_ticks, *const doc_get_position_limit_low_codes,
    *const doc_get_position_limit_high_codes, *const doc_get_live_tick, *const doc_get_live_price,
    *const doc_get_live_price_dict, *const doc_get_min_buy_share;

// signal.cpp
obj post_signal(obj self, obj signal_name, obj signal_data, obj algo_header);
extern const char *const doc_post_signal;

// securities.cpp: security master and Instrument
obj make_instrument_class();
obj load_a_stock_securities(obj self);
obj get_security_type(obj self, obj code);
obj get_security_exchange(obj self, obj code);
obj get_security_symbol(obj self, obj code);
obj get_security_name(obj self, obj code);
obj get_security_info(obj self, obj code);
obj instruments(obj self, obj codes);
extern const char *const doc_load_a_stock_securities, *const doc_get_security_type,
    *const doc_get_security_exchange, *const doc_get_security_symbol, *const doc_get_security_name,
    *const doc_get_security_info, *const doc_instruments;

// planning.cpp: target positions and the order plan
obj calculate_target_position(obj self, obj target_percent, obj target_total_value);
obj calculate_order_plan(obj self, obj target_percent, obj account_no, obj total_value, obj total_percent,
                         obj fmt);
extern const char *const doc_calculate_target_position, *const doc_calculate_order_plan;

// strategy_reads.cpp: strategy-service reads
obj get_strategy_positions(obj self, obj task_id, obj trade_date);
obj get_strategy_trades(obj self, obj task_id, obj trade_date);
obj get_strategy_orders(obj self, obj task_id, obj trade_date);
obj get_strategy_capital(obj self, obj task_id, obj trade_date);
obj get_strategy_tasks(obj self, obj state, obj name, obj account_no, obj task_id, obj mode);
extern const char *const doc_get_strategy_positions, *const doc_get_strategy_trades,
    *const doc_get_strategy_orders, *const doc_get_strategy_capital, *const doc_get_strategy_tasks;

// archive.cpp
obj archive_strategy_task(obj self, obj archive_path, obj task_id, obj trade_date, obj arch_order,
                          obj arch_trade, obj arch_position, obj arch_capital, obj state, obj name,
                          obj account_no);
extern const char *const doc_archive_strategy_task;

// bars.cpp
obj get_price(obj self, obj security_codes, obj start_date, obj end_date, obj frequency);
extern const char *const doc_get_price;

// calendar.cpp
obj load_trade_date(obj self, obj market);
obj get_trade_date(obj self, obj start_date, obj end_date, obj market);
obj get_trading_dates(obj self, obj start_date, obj end_date, obj market);
obj get_prev_trade_date(obj self, obj trade_date, obj market);
obj get_last_trade_date(obj self, obj trade_date, obj market);
obj get_next_trade_date(obj self, obj trade_date, obj market);
extern const char *const doc_load_trade_date, *const doc_get_trade_date, *const doc_get_trading_dates,
    *const doc_get_prev_trade_date, *const doc_get_last_trade_date, *const doc_get_next_trade_date;

// factors.cpp
obj build_finance_factor_dict();
obj get_factor(obj self, obj security_codes, obj factor, obj start_date, obj end_date);
obj load_factor_info(obj self, obj security_code, obj factor, obj table, obj start_date, obj end_date);
extern const char *const doc_get_factor, *const doc_load_factor_info;

// compare.cpp
obj compare_strategy_position_with_account(obj self, obj task_id, obj trade_date, obj df);
extern const char *const doc_compare_strategy_position_with_account;

// dashboard.cpp
obj strategy_dashboard(obj self);
extern const char *const doc_strategy_dashboard;

// strategy_updates.cpp
obj update_strategy_position(obj self, obj task_id, obj update_position_dict, obj mode);
obj update_strategy_capital(obj self, obj task_id, obj init_balance, obj mode);
extern const char *const doc_update_strategy_position, *const doc_update_strategy_capital;

// data_api.cpp: builds the class (with its two class-wide caches).
obj make_data_api_class();

}  // namespace data
}  // namespace norvane
