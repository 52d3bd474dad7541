// The class DataApi: its operations bound in the order of the class body,
// with the static method and the two cachetools-wrapped loaders.
#include <algorithm>
#include <string>

#include "data/data.hpp"

namespace norvane {
namespace data {

namespace {
// The argument names of the operations (def_fast), and the default values
// of the optional ones (nullptr: required); both live for the process. Text
// defaults are interned, as the literals of a Python signature are.
const char *const ARGS_NONE[] = {nullptr};
const char *const ARGS_SELF[] = {"self"};
const char *const ARGS_INIT[] = {"config", "log_level"};
const char *const ARGS_ACCOUNT_NO[] = {"account_no"};
const char *const ARGS_ACCOUNT_NOS[] = {"account_nos"};
const char *const ARGS_CODES[] = {"codes"};
const char *const ARGS_CODE[] = {"code"};
const char *const ARGS_SIGNAL[] = {"signal_name", "signal_data", "algo_header"};
const char *const ARGS_TARGET[] = {"target_percent", "target_total_value"};
const char *const ARGS_PLAN[] = {"target_percent", "account_no", "total_value", "total_percent", "fmt"};
const char *const ARGS_TASK_READ[] = {"task_id", "trade_date"};
const char *const ARGS_TASKS[] = {"state", "name", "account_no", "task_id", "mode"};
const char *const ARGS_ARCHIVE[] = {"archive_path", "task_id",       "trade_date",   "arch_order", "arch_trade",
                                    "arch_position", "arch_capital", "state",        "name",       "account_no"};
const char *const ARGS_PRICE[] = {"security_codes", "start_date", "end_date", "frequency"};
const char *const ARGS_LOAD_TRADE_DATE[] = {"self", "market"};
const char *const ARGS_DATES[] = {"start_date", "end_date", "market"};
const char *const ARGS_DAY[] = {"trade_date", "market"};
const char *const ARGS_FACTOR[] = {"security_codes", "factor", "start_date", "end_date"};
const char *const ARGS_FACTOR_INFO[] = {"security_code", "factor", "table", "start_date", "end_date"};
const char *const ARGS_COMPARE[] = {"task_id", "trade_date", "df"};
const char *const ARGS_UPDATE_POSITION[] = {"task_id", "update_position_dict", "mode"};
const char *const ARGS_UPDATE_CAPITAL[] = {"task_id", "init_balance", "mode"};

// A plain CPython function object (no self, no module) for a PyMethodDef
// made here and kept for the process; sig null: no text signature.
obj plain_function(PyCFunction fn, int flags, const char *name, const char *sig, const char *doc) {
    auto *def = new PyMethodDef;
    def->ml_name = name;
    def->ml_meth = fn;
    def->ml_flags = flags;
    def->ml_doc = nullptr;
    if (sig || doc) {
        std::string d = sig ? signed_doc(name, sig, doc) : std::string(doc);
        char *kept = new char[d.size() + 1];
        std::copy(d.c_str(), d.c_str() + d.size() + 1, kept);
        def->ml_doc = kept;
    }
    PyObject *f = PyCFunction_NewEx(def, nullptr, nullptr);
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<obj>(f);
}

// The cache key of the security master: one entry, whatever the positional
// arguments; a keyword argument is a TypeError.
PyObject *securities_key(PyObject *, PyObject *) {
    Py_INCREF(N.securities_key);
    return N.securities_key;
}

// Construction, configuration, login and the terminal methods.
void bind_login(obj cls) {
    def_fast<&ctor, 0>(cls, "__init__", ARGS_NONE, "($self, /)");
    static PyObject *const init_defaults[] = {nullptr, Py_None};
    def_fast<&init, 2>(cls, "init", ARGS_INIT, init_defaults, "($self, /, config, log_level=None)", doc_init);
    def_fast<&assert_param, 0>(cls, "assert_param", ARGS_NONE, "($self, /)", doc_assert_param);
    def_fast<&do_login, 0>(cls, "do_login", ARGS_NONE, "($self, /)", doc_do_login);
    def_terminal_methods(cls);
}

// Accounts, capital, positions.
void bind_accounts(obj cls) {
    static PyObject *const account_optional[] = {Py_None};
    def_fast<&get_margin_capital, 1>(cls, "get_margin_capital", ARGS_ACCOUNT_NO, "($self, /, account_no)",
                                     doc_get_margin_capital);
    def_fast<&get_capital, 1>(cls, "get_capital", ARGS_ACCOUNT_NO, "($self, /, account_no)", doc_get_capital);
    def_fast<&get_accounts, 1>(cls, "get_accounts", ARGS_ACCOUNT_NO, account_optional,
                               "($self, /, account_no=None)", doc_get_accounts);
    def_fast<&get_margin_positions, 1>(cls, "get_margin_positions", ARGS_ACCOUNT_NO, "($self, /, account_no)",
                                       doc_get_margin_positions);
    def_fast<&get_positions, 1>(cls, "get_positions", ARGS_ACCOUNT_NO, "($self, /, account_no)", doc_get_positions);
}

// Ticks, live prices, signal, position-limit codes, the minimum buy share.
void bind_ticks(obj cls) {
    static PyObject *const signal_defaults[] = {nullptr, nullptr, Py_None};
    def_fast<&get_ticks, 1>(cls, "get_ticks", ARGS_CODES, "($self, /, codes)", doc_get_ticks);
    def_fast<&post_signal, 3>(cls, "post_signal", ARGS_SIGNAL, signal_defaults,
                              "($self, /, signal_name, signal_data, algo_header=None)", doc_post_signal);
    def_fast<&get_position_limit_low_codes, 1>(cls, "get_position_limit_low_codes", ARGS_ACCOUNT_NOS,
                                               "($self, /, account_nos)", doc_get_position_limit_low_codes);
    def_fast<&get_position_limit_high_codes, 1>(cls, "get_position_limit_high_codes", ARGS_ACCOUNT_NOS,
                                                "($self, /, account_nos)", doc_get_position_limit_high_codes);
    def_fast<&get_live_tick, 1>(cls, "get_live_tick", ARGS_CODES, "($self, /, codes)", doc_get_live_tick);
    def_fast<&get_live_price, 1>(cls, "get_live_price", ARGS_CODE, "($self, /, code)", doc_get_live_price);
    def_fast<&get_live_price_dict, 1>(cls, "get_live_price_dict", ARGS_CODES, "($self, /, codes)",
                                      doc_get_live_price_dict);
    def_static(cls, "get_min_buy_share", plain_function(&get_min_buy_share, METH_O, "get_min_buy_share", "(code, /)",
                                                        doc_get_min_buy_share));
}

// The security master: its cached loader, the lookups, instruments.
void bind_securities(obj cls, obj TTLCache) {
    {
        obj key = plain_function(&securities_key, METH_VARARGS, "securities_info_dict_key", nullptr, nullptr);
        obj fn = fast_function<&load_a_stock_securities, 1>("_load_A_stock_securities", ARGS_SELF, "(self, /)",
                                                            doc_load_a_stock_securities);
        py::setattr(cls, "_load_A_stock_securities",
                    cached_function(TTLCache(py::arg("maxsize") = 1, py::arg("ttl") = 18000), key, fn));
    }
    def_fast<&get_security_type, 1>(cls, "get_security_type", ARGS_CODE, "($self, /, code)", doc_get_security_type);
    def_fast<&get_security_exchange, 1>(cls, "get_security_exchange", ARGS_CODE, "($self, /, code)",
                                        doc_get_security_exchange);
    def_fast<&get_security_symbol, 1>(cls, "get_security_symbol", ARGS_CODE, "($self, /, code)",
                                      doc_get_security_symbol);
    def_fast<&get_security_name, 1>(cls, "get_security_name", ARGS_CODE, "($self, /, code)", doc_get_security_name);
    def_fast<&get_security_info, 1>(cls, "get_security_info", ARGS_CODE, "($self, /, code)", doc_get_security_info);
    def_fast<&instruments, 1>(cls, "instruments", ARGS_CODES, "($self, /, codes)", doc_instruments);
}

// Target positions and the order plan.
void bind_planning(obj cls) {
    static PyObject *const plan_defaults[] = {nullptr, nullptr, Py_None, Py_None, intern("qmt")};
    def_fast<&calculate_target_position, 2>(cls, "calculate_target_position", ARGS_TARGET,
                                            "($self, /, target_percent, target_total_value)",
                                            doc_calculate_target_position);
    def_fast<&get_data_url, 0>(cls, "_get_data_url", ARGS_NONE, "($self, /)");
    def_fast<&calculate_order_plan, 5>(
        cls, "calculate_order_plan", ARGS_PLAN, plan_defaults,
        "($self, /, target_percent, account_no, total_value=None, total_percent=None, fmt='qmt')",
        doc_calculate_order_plan);
}

// Strategy-service reads and the archive.
void bind_strategy_reads(obj cls) {
    static PyObject *const read_defaults[] = {nullptr, Py_None};
    static PyObject *const tasks_defaults[] = {Py_None, Py_None, Py_None, Py_None, intern("production")};
    static PyObject *const archive_defaults[] = {nullptr,  Py_None,           Py_None, Py_False, Py_True,
                                                 Py_True,  Py_False,          PyLong_FromLong(0), Py_None, Py_None};
    def_fast<&get_strategy_positions, 2>(cls, "get_strategy_positions", ARGS_TASK_READ, read_defaults,
                                         "($self, /, task_id, trade_date=None)", doc_get_strategy_positions);
    def_fast<&get_strategy_trades, 2>(cls, "get_strategy_trades", ARGS_TASK_READ, read_defaults,
                                      "($self, /, task_id, trade_date=None)", doc_get_strategy_trades);
    def_fast<&get_strategy_orders, 2>(cls, "get_strategy_orders", ARGS_TASK_READ, read_defaults,
                                      "($self, /, task_id, trade_date=None)", doc_get_strategy_orders);
    def_fast<&get_strategy_capital, 2>(cls, "get_strategy_capital", ARGS_TASK_READ, read_defaults,
                                       "($self, /, task_id, trade_date=None)", doc_get_strategy_capital);
    def_fast<&get_strategy_tasks, 5>(
        cls, "get_strategy_tasks", ARGS_TASKS, tasks_defaults,
        "($self, /, state=None, name=None, account_no=None, task_id=None, mode='production')",
        doc_get_strategy_tasks);
    def_fast<&archive_strategy_task, 10>(
        cls, "archive_strategy_task", ARGS_ARCHIVE, archive_defaults,
        "($self, /, archive_path, task_id=None, trade_date=None, arch_order=False, arch_trade=True, "
        "arch_position=True, arch_capital=False, state=0, name=None, account_no=None)",
        doc_archive_strategy_task);
}

// Daily bars, the trading calendar (its loader cached) and factors.
void bind_history(obj cls, obj TTLCache) {
    obj none = py::none();
    PyObject *cn = intern("CN");
    static PyObject *const price_defaults[] = {nullptr, Py_None, Py_None, intern("day")};
    static PyObject *const load_defaults[] = {nullptr, cn};
    static PyObject *const dates_defaults[] = {Py_None, Py_None, cn};
    static PyObject *const day_defaults[] = {Py_None, cn};
    static PyObject *const factor_defaults[] = {nullptr, nullptr, Py_None, Py_None};
    static PyObject *const factor_info_defaults[] = {nullptr, nullptr, nullptr, Py_None, Py_None};
    def_fast<&get_price, 4>(cls, "get_price", ARGS_PRICE, price_defaults,
                            "($self, /, security_codes, start_date=None, end_date=None, frequency='day')",
                            doc_get_price);
    {
        obj fn = fast_function<&load_trade_date, 2>("_load_trade_date", ARGS_LOAD_TRADE_DATE, load_defaults,
                                                    "(self, /, market='CN')", doc_load_trade_date);
        py::setattr(cls, "_load_trade_date",
                    cached_function(TTLCache(py::arg("maxsize") = 20, py::arg("ttl") = 18000), none, fn));
    }
    def_fast<&get_trade_date, 3>(cls, "get_trade_date", ARGS_DATES, dates_defaults,
                                 "($self, /, start_date=None, end_date=None, market='CN')", doc_get_trade_date);
    def_fast<&get_trading_dates, 3>(cls, "get_trading_dates", ARGS_DATES, dates_defaults,
                                    "($self, /, start_date=None, end_date=None, market='CN')",
                                    doc_get_trading_dates);
    def_fast<&get_prev_trade_date, 2>(cls, "get_prev_trade_date", ARGS_DAY, day_defaults,
                                      "($self, /, trade_date=None, market='CN')", doc_get_prev_trade_date);
    def_fast<&get_last_trade_date, 2>(cls, "get_last_trade_date", ARGS_DAY, day_defaults,
                                      "($self, /, trade_date=None, market='CN')", doc_get_last_trade_date);
    def_fast<&get_next_trade_date, 2>(cls, "get_next_trade_date", ARGS_DAY, day_defaults,
                                      "($self, /, trade_date=None, market='CN')", doc_get_next_trade_date);
    def_fast<&get_factor, 4>(cls, "get_factor", ARGS_FACTOR, factor_defaults,
                             "($self, /, security_codes, factor, start_date=None, end_date=None)", doc_get_factor);
    def_fast<&load_factor_info, 5>(cls, "_load_factor_info", ARGS_FACTOR_INFO, factor_info_defaults,
                                   "($self, /, security_code, factor, table, start_date=None, end_date=None)",
                                   doc_load_factor_info);
}

// Position comparison, dashboard, strategy-service updates.
void bind_strategy_checks(obj cls) {
    static PyObject *const compare_defaults[] = {nullptr, Py_None, Py_True};
    static PyObject *const update_defaults[] = {nullptr, nullptr, intern("production")};
    def_fast<&compare_strategy_position_with_account, 3>(
        cls, "compare_strategy_position_with_account", ARGS_COMPARE, compare_defaults,
        "($self, /, task_id, trade_date=None, df=True)", doc_compare_strategy_position_with_account);
    def_fast<&strategy_dashboard, 0>(cls, "strategy_dashboard", ARGS_NONE, "($self, /)", doc_strategy_dashboard);
    def_fast<&update_strategy_position, 3>(cls, "update_strategy_position", ARGS_UPDATE_POSITION, update_defaults,
                                           "($self, /, task_id, update_position_dict, mode='production')",
                                           doc_update_strategy_position);
    def_fast<&update_strategy_capital, 3>(cls, "update_strategy_capital", ARGS_UPDATE_CAPITAL, update_defaults,
                                          "($self, /, task_id, init_balance, mode='production')",
                                          doc_update_strategy_capital);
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
