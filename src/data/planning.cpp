// Order planning: target weights become whole order volumes at live prices
// (calculate_target_position), and an account's holdings are compared with
// them to give the orders of a QMT file order (calculate_order_plan).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_calculate_target_position =
    "\n"
    "        计算目标持仓\n"
    "        :param target_percent:dict 目标持仓权重表\n"
    "        :param target_total_value:float 目标市值\n"
    "        :return: 目标持仓\n"
    "        ";
const char *const doc_calculate_order_plan =
    "\n"
    "        生成下单计划\n"
    "        :param target_percent:dict 目标权重 示例：{\"000001\": 0.8, \"600000\": 0.2}\n"
    "        :param account_no:str 交易账号\n"
    "        :param total_value: 目标总资产，如果为None，则以账号总资产为准\n"
    "        :param total_percent: 目标总资产权重 示例 0.8表示8层仓\n"
    "        :return: QMT文件单格式数据\n"
    "        ";

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

obj builtin(const char *name) { return import_attr("builtins", name); }

obj to_int(py::handle x) { return builtin("int")(x); }

double to_double(py::handle x) {
    double d = PyFloat_AsDouble(x.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

// a // b of two Python numbers.
obj floordiv(py::handle a, py::handle b) {
    PyObject *r = PyNumber_FloorDivide(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

void log_info(obj self, obj msg) { self.attr("log").attr("info")(msg); }

// ---- calculate_target_position ----

// One row of the working table of calculate_target_position. A missing value
// (no positive price, so no target quantity) is NaN, as in the table.
struct Row {
    obj code, amount_obj, price_obj;
    double amount = 0, price = 0, unit = 0;
    bool priced = false;
    double topup = 0;        // 碎股补单数量
    double quantity = NaN;   // 目标数量
    double volume = NaN;     // 下单数量
    double order_amount = NaN;   // 下单金额
    double quantity_gap = NaN;   // 下单数量差额
    double amount_gap = NaN;     // 下单金额差额
    double gap_weight = NaN;     // 差额权重
};

// The weights must come as a dict (or None, which fails on its first use).
void check_weights(obj target_percent) {
    if (target_percent.is_none() || PyDict_CheckExact(target_percent.ptr())) return;
    PyErr_Format(PyExc_TypeError, BAD_ARGUMENT_TYPE, "target_percent", "dict", Py_TYPE(target_percent.ptr())->tp_name);
    throw py::error_already_set();
}

// The working table: one row per code of positive weight, in the dictionary's
// order, with its amount, live price and minimum unit (read in that order,
// code after code).
std::vector<Row> read_rows(obj self, obj target_percent, obj target_total_value) {
    py::int_ zero(0);
    std::vector<Row> rows;
    for (auto item : target_percent.attr("items")()) {
        obj weight = item[py::int_(1)];
        if (!(weight > zero)) continue;
        Row r;
        r.code = item[py::int_(0)];
        r.amount_obj = to_int(weight * target_total_value);
        r.amount = to_double(r.amount_obj);
        rows.push_back(std::move(r));
    }
    for (Row &r : rows) {
        r.price_obj = self.attr("get_live_price")(r.code);
        r.priced = r.price_obj > zero;
        r.price = to_double(r.price_obj);
    }
    for (Row &r : rows) r.unit = to_double(self.attr("get_min_buy_share")(r.code));
    return rows;
}

// Whole lots of 100 within each amount (nothing below the minimum unit), and
// the shortfalls they leave; returns the money left over.
double size_orders(std::vector<Row> &rows) {
    double not_used_cash = 0;
    for (Row &r : rows) {
        if (r.priced) {
            r.quantity = std::trunc(r.amount / r.price);
            r.volume = r.quantity >= r.unit ? std::floor(r.quantity / 100) * 100 : 0;
            r.order_amount = r.volume * r.price;
            r.quantity_gap = r.quantity - r.volume;
            r.amount_gap = r.amount - r.order_amount;
            r.gap_weight = r.quantity_gap / r.unit;
        }
        if (!std::isnan(r.amount_gap)) not_used_cash += r.amount_gap;
    }
    return not_used_cash;
}

// Largest shortfall first, rows without one last; equal shortfalls keep their
// order. Missing values become 0 afterwards.
void sort_by_shortfall(std::vector<Row> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (std::isnan(b.gap_weight)) return !std::isnan(a.gap_weight);
        if (std::isnan(a.gap_weight)) return false;
        return a.gap_weight > b.gap_weight;
    });
    for (Row &r : rows)
        for (double *v : {&r.quantity, &r.volume, &r.order_amount, &r.quantity_gap, &r.amount_gap, &r.gap_weight})
            if (std::isnan(*v)) *v = 0;
}

// The money left over buys at most one more minimum unit per code, in
// shortfall order. A code without a positive price takes no part: its unit
// would cost nothing and be bought blind. Returns the targets:
// {code: [volume, amount, price, quantity]}.
py::dict spend_leftover(std::vector<Row> &rows, double not_used_cash) {
    py::dict result;
    for (Row &r : rows) {
        double cash_used = r.price * r.unit;
        if (r.priced && not_used_cash >= cash_used) {
            not_used_cash -= cash_used;
            r.topup = r.unit;
            r.volume += r.unit;
            r.quantity_gap = r.quantity - r.volume;
            r.order_amount = r.volume * r.price;
            r.amount_gap = r.amount - r.order_amount;
        }
        py::list entry;
        entry.append(to_int(py::float_(r.volume)));
        entry.append(r.amount_obj);
        entry.append(r.price_obj);
        entry.append(py::float_(r.quantity));
        result[r.code] = entry;
    }
    return result;
}

void log_totals(obj self, const std::vector<Row> &rows) {
    obj total_amount = py::int_(0);
    double order_amount = 0, amount_gap = 0;
    for (const Row &r : rows) {
        total_amount = total_amount + r.amount_obj;
        order_amount += r.order_amount;
        amount_gap += r.amount_gap;
    }
    log_info(self, fill<PLAN_TOTALS>(total_amount, to_int(py::float_(order_amount)), to_int(py::float_(amount_gap))));
}

// ---- calculate_order_plan ----

// The account's first record into account; false (logged) when there is none.
bool read_account(obj self, obj account_no, obj &account) {
    obj accounts = self.attr("get_accounts")(py::arg("account_no") = account_no);
    if (accounts.is_none() || py::len(accounts) == 0) {
        log_info(self, fill<ACCOUNT_QUERY_FAILED>(account_no));
        return false;
    }
    account = accounts[py::int_(0)];
    return true;
}

// The account's total assets, for a plan given no total_value; None (logged)
// for a margin account, which must be given one, or an unreadable capital.
obj read_total(obj self, obj account_no, bool margin) {
    if (margin) {
        log_info(self, py::str(MARGIN_NEEDS_TOTAL));
        return py::none();
    }
    obj capital = self.attr("get_capital")(account_no);
    // A capital record without its total is no reading at all: planning
    // from a total of 0 would sell everything.
    if (capital.is_none() || capital.attr("get")("total").is_none()) {
        log_info(self, fill<CAPITAL_QUERY_FAILED>(account_no));
        return py::none();
    }
    obj total = capital.attr("get")("total");
    log_info(self, fill<CURRENT_CAPITAL>(total, capital.attr("get")("marketValue")));
    return total;
}

// total_value * total_percent, or total_value alone without a percent; logged.
obj target_value_of(obj self, obj total_value, obj total_percent) {
    obj target_value = total_value;
    if (total_percent.is_none())
        total_percent = py::int_(1);
    else
        target_value = total_value * total_percent;
    log_info(self, fill<PLAN_VALUES>(total_value, target_value, total_percent));
    return target_value;
}

// The rows of the plan: [action, code, order quantity, wanted quantity, price, message].
class Plan {
  public:
    void add(const char *action, obj code, obj quantity, obj wanted, obj price, obj message) {
        py::list row;
        for (obj item : {obj(py::str(action)), code, quantity, wanted, price, message}) row.append(item);
        rows.append(row);
    }
    py::list rows;
};

obj holding_of(obj position) { return to_int(position.attr("get")("balance", py::int_(0))); }
obj sellable_of(obj position) { return to_int(position.attr("get")("availableQuantity", py::int_(0))); }

// Every holding that is not among the targets is sold, as far as it can be.
void sell_untargeted(obj self, Plan &plan, obj positions, obj targets) {
    py::int_ zero(0);
    for (auto item : positions.attr("items")()) {
        obj code = item[py::int_(0)], position = item[py::int_(1)];
        obj holding = holding_of(position);
        obj sellable = sellable_of(position);
        if (holding <= zero || targets.contains(code)) continue;
        obj price = self.attr("get_live_price")(code);
        plan.add("sell", code, sellable, holding, price, fill<SELL_UNTARGETED>(code, holding, sellable));
    }
}

// A held target: the difference to its volume, in whole lots of 100 (a sale
// also within what can be sold); below the minimum unit, nothing is ordered.
void change_holding(Plan &plan, obj code, obj volume, obj price, obj unit, obj position) {
    py::int_ zero(0), hundred(100);
    obj holding = holding_of(position);
    obj sellable = sellable_of(position);
    obj diff = volume - holding;
    if (diff < zero) {
        obj reduction = -diff;
        obj capped = sellable < reduction ? sellable : reduction;
        obj quantity = floordiv(capped, hundred) * hundred;
        if (quantity >= unit)
            plan.add("sell", code, quantity, reduction, price, fill<REDUCE>(code, quantity));
        else if (holding < unit)
            plan.add("sell", code, reduction, reduction, price, fill<REDUCE>(code, reduction));
        else
            plan.add("sell", code, zero, reduction, price, fill<REDUCE_TOO_FEW>(code, unit));
    } else if (diff >= unit) {
        obj quantity = floordiv(diff, hundred) * hundred;
        plan.add("buy", code, quantity, diff, price, fill<INCREASE>(code, quantity));
    } else {
        plan.add("buy", code, zero, diff, price, fill<INCREASE_TOO_FEW>(code, unit));
    }
}

// Each target: opened when not held, else changed to its volume.
void reach_targets(obj self, Plan &plan, obj positions, obj targets) {
    py::int_ zero(0);
    for (auto item : targets.attr("items")()) {
        obj code = item[py::int_(0)], entry = item[py::int_(1)];
        obj unit = self.attr("get_min_buy_share")(py::str(code));
        obj volume = entry[py::int_(0)];
        obj price = entry[py::int_(2)];
        if (!positions.contains(code)) {
            obj quantity = volume >= unit ? volume : obj(zero);
            plan.add("buy", code, quantity, volume, price, fill<OPEN_POSITION>(code, quantity));
            continue;
        }
        // Without a price the target volume means nothing: keep the holding as it is.
        if (!(price > zero)) {
            self.attr("log").attr("warning")(fill<NO_PRICE_SKIPPED>(code));
            continue;
        }
        change_holding(plan, code, volume, price, unit, positions[code]);
    }
}

void log_plan(obj self, const Plan &plan) {
    log_info(self, py::str(PLAN_START));
    for (py::handle row : plan.rows) log_info(self, py::reinterpret_borrow<obj>(row));
    log_info(self, py::str(PLAN_END));
}

// The file-order table: one row per order of a positive quantity whose code
// has an exchange (a code without one is logged and left out).
obj file_order_table(obj self, const Plan &plan) {
    py::int_ zero(0);
    py::list table;
    for (py::handle row : plan.rows) {
        obj code = row[py::int_(1)], quantity = row[py::int_(2)];
        obj exchange = self.attr("get_security_exchange")(code);
        int direction = obj(row[py::int_(0)]).equal(py::str("buy")) ? 0 : 1;
        if (exchange.is_none()) {
            log_info(self, fill<NO_EXCHANGE>(code));
            continue;
        }
        if (quantity > zero) table.append(py::make_tuple(code, exchange, quantity, 0, direction));
    }
    py::list columns;
    for (const char *c : PLAN_COLUMNS) columns.append(py::str(c));
    return import_attr("pandas", "DataFrame")(table, py::arg("columns") = columns);
}

}  // namespace

obj calculate_target_position(obj self, obj target_percent, obj target_total_value) {
    check_weights(target_percent);
    std::vector<Row> rows = read_rows(self, target_percent, target_total_value);
    double not_used_cash = size_orders(rows);
    sort_by_shortfall(rows);
    py::dict result = spend_leftover(rows, not_used_cash);
    log_totals(self, rows);
    return std::move(result);
}

obj calculate_order_plan(obj self, obj target_percent, obj account_no, obj total_value, obj total_percent,
                         obj fmt) {
    (void)fmt;  // the QMT file order is the only layout

    // Preparing: the account, its capital and its positions.
    self.attr("assert_param")();
    obj account;
    if (!read_account(self, account_no, account)) return py::none();
    obj account_type = account[py::str("accountType")];
    bool margin = account_type.equal(py::str("MARGIN"));
    log_info(self, fill<CURRENT_ACCOUNT>(account[py::str("name")], account_type));
    if (total_value.is_none()) {
        total_value = read_total(self, account_no, margin);
        if (total_value.is_none()) return py::none();
    }
    obj target_value = target_value_of(self, total_value, total_percent);
    obj positions = self.attr(margin ? "get_margin_positions" : "get_positions")(account_no);
    if (positions.is_none()) {
        log_info(self, fill<POSITIONS_QUERY_FAILED>(account_no));
        return py::none();
    }
    obj targets = self.attr("calculate_target_position")(target_percent, target_value);
    log_info(self, fill<TARGET_POSITIONS>(targets));

    // Building the plan, then the table.
    Plan plan;
    sell_untargeted(self, plan, positions, targets);
    reach_targets(self, plan, positions, targets);
    log_plan(self, plan);
    return file_order_table(self, plan);
}

}  // namespace data
}  // namespace norvane
