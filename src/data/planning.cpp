// Order planning: target weights become whole order volumes at live prices
// (calculate_target_position), and an account's holdings are compared with
// them to give the orders of a QMT file order (calculate_order_plan).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// int(x) as the interpreter's int() gives it.
template <typename X>
Ref to_int(const X &x) {
    return call(safe::module_attr(modules().builtins, "int"), x);
}
Ref float_of(double d) { return Ref::steal(PyFloat_FromDouble(d)); }

double to_double(PyObject *x) {
    double d = PyFloat_AsDouble(x);
    if (d == -1.0 && PyErr_Occurred()) throw PyError();
    return d;
}

// a // b, a * b, a - b and -a of two Python numbers.
Ref floordiv(PyObject *a, PyObject *b) { return Ref::steal(PyNumber_FloorDivide(a, b)); }
Ref times(PyObject *a, PyObject *b) { return Ref::steal(PyNumber_Multiply(a, b)); }
Ref minus(PyObject *a, PyObject *b) { return Ref::steal(PyNumber_Subtract(a, b)); }

// a <op> b as a truth value.
template <typename A, typename B>
bool is(const A &a, int op, const B &b) {
    return safe::compare(a, b, op);
}

template <typename M>
void log_info(PyObject *self, const M &msg) {
    log(self, N.info, msg);
}

// ---- calculate_target_position ----

// One row of the working table of calculate_target_position. A missing value
// (no positive price, so no target quantity) is NaN, as in the table.
struct Row {
    Ref code, amount_obj, price_obj;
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

// The working table. Its rows hold references, which it releases row by row
// itself: the vector's own destructor is noexcept, and a release may run
// Python code (see decref() in ref.hpp).
struct Rows : std::vector<Row> {
    Rows() = default;
    Rows(Rows &&) = default;
    Rows &operator=(Rows &&) = delete;
    ~Rows() noexcept(false) {
        while (!empty()) {
            Row last = std::move(back());
            pop_back();
        }
    }
};

// The weights must come as a dict (or None, which fails on its first use).
void check_weights(py::handle target_percent) {
    if (target_percent.is_none() || PyDict_CheckExact(target_percent.ptr())) return;
    PyErr_Format(PyExc_TypeError, BAD_ARGUMENT_TYPE, "target_percent", "dict", Py_TYPE(target_percent.ptr())->tp_name);
    throw PyError();
}

// The working table: one row per code of positive weight, in the dictionary's
// order, with its amount, live price and minimum unit (read in that order,
// code after code).
Rows read_rows(PyObject *self, py::handle target_percent, py::handle target_total_value) {
    Ref zero = safe::integer(0);
    Rows rows;
    safe::for_each(call_method(target_percent, N.items), [&](const Ref &item) {
        Ref weight = safe::item_at(item, 1);
        if (!is(weight, Py_GT, zero)) return;
        Row r;
        r.code = safe::item_at(item, 0);
        r.amount_obj = to_int(times(weight.get(), target_total_value.ptr()));
        r.amount = to_double(r.amount_obj.get());
        rows.push_back(std::move(r));
    });
    for (Row &r : rows) {
        r.price_obj = call_method(self, N.get_live_price, r.code);
        r.priced = is(r.price_obj, Py_GT, zero);
        r.price = to_double(r.price_obj.get());
    }
    for (Row &r : rows) r.unit = to_double(call_method(self, N.get_min_buy_share, r.code).get());
    return rows;
}

// Whole lots of 100 within each amount (nothing below the minimum unit), and
// the shortfalls they leave; returns the money left over.
double size_orders(Rows &rows) {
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
void sort_by_shortfall(Rows &rows) {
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
Ref spend_leftover(Rows &rows, double not_used_cash) {
    Ref result = safe::dict();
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
        Ref entry = safe::list();
        safe::append(entry, to_int(float_of(r.volume)));
        safe::append(entry, r.amount_obj);
        safe::append(entry, r.price_obj);
        safe::append(entry, float_of(r.quantity));
        safe::set_key(result, r.code, entry);
    }
    return result;
}

void log_totals(PyObject *self, const Rows &rows) {
    Ref total_amount = safe::integer(0);
    double order_amount = 0, amount_gap = 0;
    for (const Row &r : rows) {
        total_amount = safe::add(total_amount, r.amount_obj);
        order_amount += r.order_amount;
        amount_gap += r.amount_gap;
    }
    log_info(self, fill<PLAN_TOTALS>(total_amount, to_int(float_of(order_amount)), to_int(float_of(amount_gap))));
}

// ---- calculate_order_plan ----

// The account's first record into account; false (logged) when there is none.
bool read_account(PyObject *self, py::handle account_no, Ref &account) {
    Ref accounts = call_with(attr(self, N.get_accounts), safe::tuple(), keywords("account_no", account_no));
    if (accounts.is_none() || safe::length(accounts) == 0) {
        log_info(self, fill<ACCOUNT_QUERY_FAILED>(account_no));
        return false;
    }
    account = safe::item_at(accounts, 0);
    return true;
}

// The account's total assets, for a plan given no total_value; None (logged)
// for a margin account, which must be given one, or an unreadable capital.
Ref read_total(PyObject *self, py::handle account_no, bool margin) {
    if (margin) {
        log_info(self, from_utf8(MARGIN_NEEDS_TOTAL));
        return Ref::none();
    }
    Ref capital = call_method(self, N.get_capital, account_no);
    // A capital record without its total is no reading at all: planning
    // from a total of 0 would sell everything.
    if (capital.is_none() || get_key(capital, "total").is_none()) {
        log_info(self, fill<CAPITAL_QUERY_FAILED>(account_no));
        return Ref::none();
    }
    Ref total = get_key(capital, "total");
    log_info(self, fill<CURRENT_CAPITAL>(total, get_key(capital, "marketValue")));
    return total;
}

// total_value * total_percent, or total_value alone without a percent; logged.
Ref target_value_of(PyObject *self, const Ref &total_value, py::handle total_percent_arg) {
    Ref target_value = Ref::borrow(total_value.get());
    Ref total_percent = Ref::borrow(total_percent_arg.ptr());
    if (total_percent.is_none())
        total_percent = safe::integer(1);
    else
        target_value = times(total_value.get(), total_percent.get());
    log_info(self, fill<PLAN_VALUES>(total_value, target_value, total_percent));
    return target_value;
}

// The rows of the plan: [action, code, order quantity, wanted quantity, price, message].
class Plan {
  public:
    Plan() : rows(safe::list()) {}
    void add(const char *action, const Ref &code, const Ref &quantity, const Ref &wanted, const Ref &price,
             const Ref &message) {
        Ref row = safe::list();
        safe::append(row, from_utf8(action));
        for (const Ref *item : {&code, &quantity, &wanted, &price, &message}) safe::append(row, *item);
        safe::append(rows, row);
    }
    Ref rows;
};

Ref holding_of(const Ref &position) { return to_int(get_key(position, "balance", safe::integer(0))); }
Ref sellable_of(const Ref &position) { return to_int(get_key(position, "availableQuantity", safe::integer(0))); }

// key in o, as the object's own __contains__ answers it.
bool contains(const Ref &o, const Ref &key) {
    int r = PySequence_Contains(o.get(), key.get());
    if (r < 0) throw PyError();
    return r != 0;
}

// Every holding that is not among the targets is sold, as far as it can be.
void sell_untargeted(PyObject *self, Plan &plan, const Ref &positions, const Ref &targets) {
    Ref zero = safe::integer(0);
    safe::for_each(call_method(positions, N.items), [&](const Ref &item) {
        Ref code = safe::item_at(item, 0), position = safe::item_at(item, 1);
        Ref holding = holding_of(position);
        Ref sellable = sellable_of(position);
        if (is(holding, Py_LE, zero) || contains(targets, code)) return;
        Ref price = call_method(self, N.get_live_price, code);
        plan.add("sell", code, sellable, holding, price, fill<SELL_UNTARGETED>(code, holding, sellable));
    });
}

// A held target: the difference to its volume, in whole lots of 100 (a sale
// also within what can be sold); below the minimum unit, nothing is ordered.
void change_holding(Plan &plan, const Ref &code, const Ref &volume, const Ref &price, const Ref &unit,
                    const Ref &position) {
    Ref zero = safe::integer(0), hundred = safe::integer(100);
    Ref holding = holding_of(position);
    Ref sellable = sellable_of(position);
    Ref diff = minus(volume.get(), holding.get());
    if (is(diff, Py_LT, zero)) {
        Ref reduction = Ref::steal(PyNumber_Negative(diff.get()));
        const Ref &capped = is(sellable, Py_LT, reduction) ? sellable : reduction;
        Ref quantity = times(floordiv(capped.get(), hundred.get()).get(), hundred.get());
        if (is(quantity, Py_GE, unit))
            plan.add("sell", code, quantity, reduction, price, fill<REDUCE>(code, quantity));
        else if (is(holding, Py_LT, unit))
            plan.add("sell", code, reduction, reduction, price, fill<REDUCE>(code, reduction));
        else
            plan.add("sell", code, zero, reduction, price, fill<REDUCE_TOO_FEW>(code, unit));
    } else if (is(diff, Py_GE, unit)) {
        Ref quantity = times(floordiv(diff.get(), hundred.get()).get(), hundred.get());
        plan.add("buy", code, quantity, diff, price, fill<INCREASE>(code, quantity));
    } else {
        plan.add("buy", code, zero, diff, price, fill<INCREASE_TOO_FEW>(code, unit));
    }
}

// Each target: opened when not held, else changed to its volume.
void reach_targets(PyObject *self, Plan &plan, const Ref &positions, const Ref &targets) {
    Ref zero = safe::integer(0);
    safe::for_each(call_method(targets, N.items), [&](const Ref &item) {
        Ref code = safe::item_at(item, 0), entry = safe::item_at(item, 1);
        Ref unit = call_method(self, N.get_min_buy_share, as_text(code));
        Ref volume = safe::item_at(entry, 0);
        Ref price = safe::item_at(entry, 2);
        if (!contains(positions, code)) {
            const Ref &quantity = is(volume, Py_GE, unit) ? volume : zero;
            plan.add("buy", code, quantity, volume, price, fill<OPEN_POSITION>(code, quantity));
            return;
        }
        // Without a price the target volume means nothing: keep the holding as it is.
        if (!is(price, Py_GT, zero)) {
            log(self, N.warning, fill<NO_PRICE_SKIPPED>(code));
            return;
        }
        change_holding(plan, code, volume, price, unit, safe::item(positions, code));
    });
}

void log_plan(PyObject *self, const Plan &plan) {
    log_info(self, from_utf8(PLAN_START));
    safe::for_each(plan.rows, [&](const Ref &row) { log_info(self, row); });
    log_info(self, from_utf8(PLAN_END));
}

// The file-order table: one row per order of a positive quantity whose code
// has an exchange (a code without one is logged and left out).
Ref file_order_table(PyObject *self, const Plan &plan) {
    Ref zero = safe::integer(0);
    Ref table = safe::list();
    Ref buy = from_utf8("buy");
    safe::for_each(plan.rows, [&](const Ref &row) {
        Ref code = safe::item_at(row, 1), quantity = safe::item_at(row, 2);
        Ref exchange = call_method(self, N.get_security_exchange, code);
        long direction = safe::equal(safe::item_at(row, 0), buy) ? 0 : 1;
        if (exchange.is_none()) {
            log_info(self, fill<NO_EXCHANGE>(code));
            return;
        }
        if (is(quantity, Py_GT, zero))
            safe::append(table, safe::tuple(code, exchange, quantity, zero, safe::integer(direction)));
    });
    Ref columns = safe::list();
    for (const char *c : PLAN_COLUMNS) safe::append(columns, from_utf8(c));
    return call_with(safe::module_attr(O.pandas, "DataFrame"), safe::tuple(table), keywords("columns", columns));
}

}  // namespace

Ref calculate_target_position(Arg self, Arg target_percent, Arg target_total_value) {
    check_weights(target_percent);
    Rows rows = read_rows(self.ptr(), target_percent, target_total_value);
    double not_used_cash = size_orders(rows);
    sort_by_shortfall(rows);
    Ref result = spend_leftover(rows, not_used_cash);
    log_totals(self.ptr(), rows);
    return result;
}

Ref calculate_order_plan(Arg self, Arg target_percent, Arg account_no, Arg total_value_, Arg total_percent,
                         Arg /*fmt*/) {
    // fmt: the QMT file order is the only layout

    // Preparing: the account, its capital and its positions.
    check_param(self.ptr());
    Ref account;
    if (!read_account(self.ptr(), account_no, account)) return Ref::none();
    Ref account_type = safe::item(account, from_utf8("accountType"));
    bool margin = safe::equal(account_type, from_utf8("MARGIN"));
    log_info(self.ptr(), fill<CURRENT_ACCOUNT>(safe::item(account, from_utf8("name")), account_type));
    Ref total_value = Ref::borrow(total_value_.ptr());
    if (total_value.is_none()) {
        total_value = read_total(self.ptr(), account_no, margin);
        if (total_value.is_none()) return Ref::none();
    }
    Ref target_value = target_value_of(self.ptr(), total_value, total_percent);
    Ref positions = call_method(self, margin ? N.get_margin_positions : N.get_positions, account_no);
    if (positions.is_none()) {
        log_info(self.ptr(), fill<POSITIONS_QUERY_FAILED>(account_no));
        return Ref::none();
    }
    Ref targets = call_method(self, N.calculate_target_position, target_percent, target_value);
    log_info(self.ptr(), fill<TARGET_POSITIONS>(targets));

    // Building the plan, then the table.
    Plan plan;
    sell_untargeted(self.ptr(), plan, positions, targets);
    reach_targets(self.ptr(), plan, positions, targets);
    log_plan(self.ptr(), plan);
    return file_order_table(self.ptr(), plan);
}

}  // namespace data
}  // namespace norvane
