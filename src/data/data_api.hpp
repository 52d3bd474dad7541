// DataApi: the data client. One function per operation, grouped in one file
// per concern; data_api.cpp binds them in the class body's order.
// Each doc_* is the operation's docstring, or nullptr when it has none.
// The operations are declared in operations.hpp, bound with def_op, and hold their references as
// refs.hpp says: a is the arguments in the order of the signature, defaults
// filled in. The static get_min_buy_share is a plain CPython function (its
// argument is positional only).
#pragma once

#include <pybind11/pybind11.h>

#include "data/refs.hpp"

namespace norvane {
namespace data {
namespace py = pybind11;
using obj = py::object;

// login.cpp: construction, configuration, login
Ref ctor(py::handle self, Args a);
Ref init(py::handle self, Args a);
Ref assert_param(py::handle self, Args a);
Ref do_login(py::handle self, Args a);
Ref get_data_url(py::handle self, Args a);
extern const char *const doc_init, *const doc_assert_param, *const doc_do_login;

// accounts.cpp: accounts, capital, positions
Ref get_margin_capital(py::handle self, Args a);
Ref get_capital(py::handle self, Args a);
Ref get_accounts(py::handle self, Args a);
Ref get_margin_positions(py::handle self, Args a);
Ref get_positions(py::handle self, Args a);
extern const char *const doc_get_margin_capital, *const doc_get_capital, *const doc_get_accounts,
    *const doc_get_margin_positions, *const doc_get_positions;

// ticks.cpp: level-2 ticks, live prices, position-limit codes
Ref get_ticks(py::handle self, Args a);
Ref get_position_limit_low_codes(py::handle self, Args a);
Ref get_position_limit_high_codes(py::handle self, Args a);
Ref get_live_tick(py::handle self, Args a);
Ref get_live_price(py::handle self, Args a);
Ref get_live_price_dict(py::handle self, Args a);
PyObject *get_min_buy_share(PyObject *, PyObject *code);  // METH_O
extern const char *const doc_get_ticks, *const doc_get_position_limit_low_codes,
    *const doc_get_position_limit_high_codes, *const doc_get_live_tick, *const doc_get_live_price,
    *const doc_get_live_price_dict, *const doc_get_min_buy_share;

// signal.cpp
Ref post_signal(py::handle self, Args a);
extern const char *const doc_post_signal;

// securities.cpp: security master and Instrument
obj make_instrument_class();
Ref load_a_stock_securities(py::handle self, Args a);
Ref get_security_type(py::handle self, Args a);
Ref get_security_exchange(py::handle self, Args a);
Ref get_security_symbol(py::handle self, Args a);
Ref get_security_name(py::handle self, Args a);
Ref get_security_info(py::handle self, Args a);
Ref instruments(py::handle self, Args a);
extern const char *const doc_load_a_stock_securities, *const doc_get_security_type,
    *const doc_get_security_exchange, *const doc_get_security_symbol, *const doc_get_security_name,
    *const doc_get_security_info, *const doc_instruments;

// planning.cpp: target positions and the order plan
Ref calculate_target_position(py::handle self, Args a);
Ref calculate_order_plan(py::handle self, Args a);
extern const char *const doc_calculate_target_position, *const doc_calculate_order_plan;

// strategy_reads.cpp: strategy-service reads
Ref get_strategy_positions(py::handle self, Args a);
Ref get_strategy_trades(py::handle self, Args a);
Ref get_strategy_orders(py::handle self, Args a);
Ref get_strategy_capital(py::handle self, Args a);
Ref get_strategy_tasks(py::handle self, Args a);
extern const char *const doc_get_strategy_positions, *const doc_get_strategy_trades,
    *const doc_get_strategy_orders, *const doc_get_strategy_capital, *const doc_get_strategy_tasks;

// archive.cpp
Ref archive_strategy_task(py::handle self, Args a);
extern const char *const doc_archive_strategy_task;

// bars.cpp
Ref get_price(py::handle self, Args a);
extern const char *const doc_get_price;

// calendar.cpp
Ref load_trade_date(py::handle self, Args a);
Ref get_trade_date(py::handle self, Args a);
Ref get_trading_dates(py::handle self, Args a);
Ref get_prev_trade_date(py::handle self, Args a);
Ref get_last_trade_date(py::handle self, Args a);
Ref get_next_trade_date(py::handle self, Args a);
extern const char *const doc_load_trade_date, *const doc_get_trade_date, *const doc_get_trading_dates,
    *const doc_get_prev_trade_date, *const doc_get_last_trade_date, *const doc_get_next_trade_date;

// factors.cpp
obj build_finance_factor_dict();
Ref get_factor(py::handle self, Args a);
Ref load_factor_info(py::handle self, Args a);
extern const char *const doc_get_factor, *const doc_load_factor_info;

// compare.cpp
Ref compare_strategy_position_with_account(py::handle self, Args a);
extern const char *const doc_compare_strategy_position_with_account;

// dashboard.cpp
Ref strategy_dashboard(py::handle self, Args a);
extern const char *const doc_strategy_dashboard;

// strategy_updates.cpp
Ref update_strategy_position(py::handle self, Args a);
Ref update_strategy_capital(py::handle self, Args a);
extern const char *const doc_update_strategy_position, *const doc_update_strategy_capital;

// data_api.cpp: builds the class (with its two class-wide caches).
obj make_data_api_class();

}  // namespace data
}  // namespace norvane
