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

namespace norvane {
namespace data {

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

obj text(py::handle x) { return py::str(x); }

// a // b of two Python numbers.
obj floordiv(py::handle a, py::handle b) {
    PyObject *r = PyNumber_FloorDivide(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<obj>(r);
}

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

void log_info(obj self, obj msg) { self.attr("log").attr("info")(msg); }

}  // namespace

obj calculate_target_position(obj self, obj target_percent, obj target_total_value) {
    if (!target_percent.is_none() && !PyDict_CheckExact(target_percent.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                     "target_percent", "dict", Py_TYPE(target_percent.ptr())->tp_name);
        throw py::error_already_set();
    }

    // The working table: one row per code of positive weight, in the dictionary's order.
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

    // Largest shortfall first, rows without one last; equal shortfalls keep their order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (std::isnan(b.gap_weight)) return !std::isnan(a.gap_weight);
        if (std::isnan(a.gap_weight)) return false;
        return a.gap_weight > b.gap_weight;
    });
    for (Row &r : rows)
        for (double *v : {&r.quantity, &r.volume, &r.order_amount, &r.quantity_gap, &r.amount_gap, &r.gap_weight})
            if (std::isnan(*v)) *v = 0;

    // The money left over buys at most one more minimum unit per code, in
    // shortfall order. A code without a positive price takes no part: its
    // unit would cost nothing and be bought blind.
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

    obj total_amount = zero;
    double order_amount = 0, amount_gap = 0;
    for (Row &r : rows) {
        total_amount = total_amount + r.amount_obj;
        order_amount += r.order_amount;
        amount_gap += r.amount_gap;
    }
    log_info(self, py::str("目标市值") + text(total_amount) + py::str("， 计划下单市值") +
                       text(to_int(py::float_(order_amount))) + py::str("， 计划差额") +
                       text(to_int(py::float_(amount_gap))));
    return std::move(result);
}

obj calculate_order_plan(obj self, obj target_percent, obj account_no, obj total_value, obj total_percent,
                         obj fmt) {
    (void)fmt;  // the QMT file order is the only layout
    py::str s_balance("balance"), s_available("availableQuantity");
    py::int_ zero(0), hundred(100);

    // Preparing: the account, its capital and its positions.
    self.attr("assert_param")();
    obj accounts = self.attr("get_accounts")(py::arg("account_no") = account_no);
    if (accounts.is_none() || py::len(accounts) == 0) {
        log_info(self, py::str("查询账户失败，account_no:") + text(account_no));
        return py::none();
    }
    obj account = accounts[py::int_(0)];
    obj account_type = account[py::str("accountType")];
    bool margin = account_type.equal(py::str("MARGIN"));
    log_info(self, py::str("当前账户：") + text(account[py::str("name")]) + py::str(" ") + text(account_type) +
                       py::str(" "));

    if (total_value.is_none()) {
        if (margin) {
            log_info(self, py::str("两融目标总资产total_value必填"));
            return py::none();
        }
        obj capital = self.attr("get_capital")(account_no);
        // A capital record without its total is no reading at all: planning
        // from a total of 0 would sell everything.
        if (capital.is_none() || capital.attr("get")("total").is_none()) {
            log_info(self, py::str("查询资金失败,account_no:") + text(account_no));
            return py::none();
        }
        total_value = capital.attr("get")("total");
        log_info(self, py::str("当前总资产：") + text(total_value) + py::str(", 总市值：") +
                           text(capital.attr("get")("marketValue")));
    }
    obj target_value = total_value;
    if (total_percent.is_none())
        total_percent = py::int_(1);
    else
        target_value = total_value * total_percent;
    log_info(self, py::str("总资产: ") + text(total_value) + py::str(", 目标资产: ") + text(target_value) +
                       py::str(", 目标权重: ") + text(total_percent));

    obj positions = self.attr(margin ? "get_margin_positions" : "get_positions")(account_no);
    if (positions.is_none()) {
        log_info(self, py::str("查询持仓失败,account_no: ") + text(account_no));
        return py::none();
    }
    obj targets = self.attr("calculate_target_position")(target_percent, target_value);
    log_info(self, py::str("目标持仓：") + text(targets));

    // Building the plan: [action, code, order quantity, wanted quantity, price, message].
    py::list plan;
    auto add = [&plan](const char *action, obj code, obj quantity, obj wanted, obj price, obj message) {
        py::list row;
        for (obj item : {obj(py::str(action)), code, quantity, wanted, price, message}) row.append(item);
        plan.append(row);
    };
    auto holding_of = [&](obj position) { return to_int(position.attr("get")(s_balance, zero)); };
    auto sellable_of = [&](obj position) { return to_int(position.attr("get")(s_available, zero)); };

    for (auto item : positions.attr("items")()) {
        obj code = item[py::int_(0)], position = item[py::int_(1)];
        obj holding = holding_of(position);
        obj sellable = sellable_of(position);
        if (holding <= zero || targets.contains(code)) continue;
        obj price = self.attr("get_live_price")(code);
        add("sell", code, sellable, holding, price,
            py::str("减仓") + text(code) + py::str("：") + text(holding) + py::str(",实际可卖出") + text(sellable));
    }

    for (auto item : targets.attr("items")()) {
        obj code = item[py::int_(0)], entry = item[py::int_(1)];
        obj unit = self.attr("get_min_buy_share")(text(code));
        obj volume = entry[py::int_(0)];
        obj price = entry[py::int_(2)];
        if (!positions.contains(code)) {
            obj quantity = volume >= unit ? volume : obj(zero);
            add("buy", code, quantity, volume, price, py::str("建仓") + text(code) + py::str(": ") + text(quantity));
            continue;
        }
        // Without a price the target volume means nothing: keep the holding as it is.
        if (!(price > zero)) {
            self.attr("log").attr("warning")(py::str("获取最新价失败") + text(code) + py::str("，跳过该标的下单"));
            continue;
        }
        obj position = positions[code];
        obj holding = holding_of(position);
        obj sellable = sellable_of(position);
        obj diff = volume - holding;
        if (diff < zero) {
            obj reduction = -diff;
            obj capped = sellable < reduction ? sellable : reduction;
            obj quantity = floordiv(capped, hundred) * hundred;
            py::str head = py::str("减仓") + text(code) + py::str(": ");
            if (quantity >= unit)
                add("sell", code, quantity, reduction, price, head + text(quantity));
            else if (holding < unit)
                add("sell", code, reduction, reduction, price, head + text(reduction));
            else
                add("sell", code, zero, reduction, price, head + py::str("0, 可卖数不足") + text(unit));
        } else if (diff >= unit) {
            obj quantity = floordiv(diff, hundred) * hundred;
            add("buy", code, quantity, diff, price, py::str("增仓") + text(code) + py::str("：") + text(quantity));
        } else {
            add("buy", code, zero, diff, price,
                py::str("增仓") + text(code) + py::str("：0, 下单数不足") + text(unit) + py::str("股"));
        }
    }

    log_info(self, py::str("********下单计划START********"));
    for (py::handle row : plan) log_info(self, py::reinterpret_borrow<obj>(row));
    log_info(self, py::str("********下单计划END********"));

    // The file-order table.
    py::list table;
    for (py::handle row : plan) {
        obj code = row[py::int_(1)], quantity = row[py::int_(2)];
        obj exchange = self.attr("get_security_exchange")(code);
        int direction = obj(row[py::int_(0)]).equal(py::str("buy")) ? 0 : 1;
        if (exchange.is_none()) {
            log_info(self, py::str("获取交易所失败") + text(code) + py::str("，检查是否是股票标的！"));
            continue;
        }
        if (quantity > zero) table.append(py::make_tuple(code, exchange, quantity, 0, direction));
    }
    py::list columns;
    for (const char *c : {"代码", "市场", "数量", "相对权重", "方向"}) columns.append(py::str(c));
    return import_attr("pandas", "DataFrame")(table, py::arg("columns") = columns);
}

}  // namespace data
}  // namespace norvane
