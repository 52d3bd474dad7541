// DataApi: the data client. One function per operation, grouped in one file
// per concern; data_api.cpp binds them in the class body's order.
// The operations are declared in operations.hpp (parameters, defaults,
// docstrings) and bound with def_op; each function takes self and the
// declared parameters by name, and holds its references as refs.hpp says.
// The two cached loaders and the static get_min_buy_share are plain
// functions: their self is null, and the loaders take the instance as their
// first, positional-only parameter.
#pragma once

#include <pybind11/pybind11.h>

#include "data/refs.hpp"

namespace norvane {
namespace data {
namespace py = pybind11;
using obj = py::object;

// login.cpp: construction, configuration, login
Ref ctor(Arg self);
Ref init(Arg self, Arg config, Arg log_level);
Ref assert_param(Arg self);
Ref do_login(Arg self);
Ref get_data_url(Arg self);

// accounts.cpp: accounts, capital, positions
Ref get_margin_capital(Arg self, Arg account_no);
Ref get_capital(Arg self, Arg account_no);
Ref get_accounts(Arg self, Arg account_no);
Ref get_margin_positions(Arg self, Arg account_no);
Ref get_positions(Arg self, Arg account_no);

// ticks.cpp: level-2 ticks, live prices, position-limit codes
Ref get_ticks(Arg self, Arg codes);
Ref get_position_limit_low_codes(Arg self, Arg account_nos);
Ref get_position_limit_high_codes(Arg self, Arg account_nos);
Ref get_live_tick(Arg self, Arg codes);
Ref get_live_price(Arg self, Arg code);
Ref get_live_price_dict(Arg self, Arg codes);
Ref get_min_buy_share(Arg, Arg code);

// signal.cpp
Ref post_signal(Arg self, Arg signal_name, Arg signal_data, Arg algo_header);

// securities.cpp: security master and Instrument
obj make_instrument_class();
Ref load_a_stock_securities(Arg, Arg self);
Ref get_security_type(Arg self, Arg code);
Ref get_security_exchange(Arg self, Arg code);
Ref get_security_symbol(Arg self, Arg code);
Ref get_security_name(Arg self, Arg code);
Ref get_security_info(Arg self, Arg code);
Ref instruments(Arg self, Arg codes);

// planning.cpp: target positions and the order plan
Ref calculate_target_position(Arg self, Arg target_percent, Arg target_total_value);
Ref calculate_order_plan(Arg self, Arg target_percent, Arg account_no, Arg total_value, Arg total_percent, Arg fmt);

// strategy_reads.cpp: strategy-service reads
Ref get_strategy_positions(Arg self, Arg task_id, Arg trade_date);
Ref get_strategy_trades(Arg self, Arg task_id, Arg trade_date);
Ref get_strategy_orders(Arg self, Arg task_id, Arg trade_date);
Ref get_strategy_capital(Arg self, Arg task_id, Arg trade_date);
Ref get_strategy_tasks(Arg self, Arg state, Arg name, Arg account_no, Arg task_id, Arg mode);

// archive.cpp
Ref archive_strategy_task(Arg self, Arg archive_path, Arg task_id, Arg trade_date, Arg arch_order, Arg arch_trade,
                          Arg arch_position, Arg arch_capital, Arg state, Arg name, Arg account_no);

// bars.cpp
Ref get_price(Arg self, Arg security_codes, Arg start_date, Arg end_date, Arg frequency);

// calendar.cpp
Ref load_trade_date(Arg, Arg self, Arg market);
Ref get_trade_date(Arg self, Arg start_date, Arg end_date, Arg market);
Ref get_trading_dates(Arg self, Arg start_date, Arg end_date, Arg market);
Ref get_prev_trade_date(Arg self, Arg trade_date, Arg market);
Ref get_last_trade_date(Arg self, Arg trade_date, Arg market);
Ref get_next_trade_date(Arg self, Arg trade_date, Arg market);

// factors.cpp
obj build_finance_factor_dict();
Ref get_factor(Arg self, Arg security_codes, Arg factor, Arg start_date, Arg end_date);
Ref load_factor_info(Arg self, Arg security_code, Arg factor, Arg table, Arg start_date, Arg end_date);

// compare.cpp
Ref compare_strategy_position_with_account(Arg self, Arg task_id, Arg trade_date, Arg df);

// dashboard.cpp
Ref strategy_dashboard(Arg self);

// strategy_updates.cpp
Ref update_strategy_position(Arg self, Arg task_id, Arg update_position_dict, Arg mode);
Ref update_strategy_capital(Arg self, Arg task_id, Arg init_balance, Arg mode);

// data_api.cpp: builds the class (with its two class-wide caches).
obj make_data_api_class();

}  // namespace data
}  // namespace norvane
