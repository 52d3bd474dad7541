// Position comparison: a strategy task's positions beside its account's real
// positions, code by code (differences are account minus strategy).
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

void log_info(PyObject *self, const Ref &message) { log(self, N.info, message); }

// The account number of the task's first record into account_no; false (logged)
// when the task is unknown or has no account.
bool task_account(PyObject *self, py::handle task_id, Ref &account_no) {
    Ref tasks = call_with(attr(self, N.get_strategy_tasks), safe::tuple(), keywords("task_id", task_id));
    if (!safe::present_and_nonempty(tasks)) {
        log_info(self, fill<TASK_NOT_FOUND>(task_id));
        return false;
    }
    account_no = get_key(safe::item_at(tasks, 0), "account_no");
    if (account_no.is_none()) {
        log_info(self, from_utf8(TASK_WITHOUT_ACCOUNT));
        return false;
    }
    return true;
}

// The task's positions on the day; an empty list (logged) when it has none.
Ref strategy_positions_of(PyObject *self, py::handle task_id, py::handle trade_date) {
    Ref positions = call_with(attr(self, N.get_strategy_positions), safe::tuple(task_id),
                              keywords("trade_date", trade_date));
    if (safe::present_and_nonempty(positions)) return positions;
    log_info(self, fill<TASK_WITHOUT_POSITIONS>(task_id));
    return safe::list();
}

// The account's real positions (margin or ordinary, by its type), or None
// (logged) when the account is unknown or its positions cannot be read.
Ref account_positions_of(PyObject *self, const Ref &account_no) {
    Ref accounts = call_method(self, N.get_accounts, account_no);
    if (!safe::present_and_nonempty(accounts)) {
        log_info(self, fill<ACCOUNT_NOT_FOUND>(account_no));
        return Ref::none();
    }
    Ref account_type = get_key(safe::item_at(accounts, 0), "accountType", from_utf8("COMMON"));
    Ref positions = safe::equal(account_type, from_utf8("MARGIN"))
                        ? call_method(self, N.get_margin_positions, account_no)
                        : call_method(self, N.get_positions, account_no);
    if (positions.is_none()) log_info(self, fill<ACCOUNT_POSITIONS_FAILED>(account_no));
    return positions;
}

// The account's positions keyed by the text form of their keys: a margin
// account keys them by the code as the gateway sent it (a number stays a
// number), while strategy codes are texts. The first key of a text form wins.
Ref positions_by_text(const Ref &positions) {
    Ref by_text = safe::dict();
    safe::for_each(call_method(positions, N.items), [&](const Ref &item) {
        Ref text = as_text(safe::item_at(item, 0));
        int known = PyDict_Contains(by_text.get(), text.get());
        if (known < 0) throw PyError();
        if (!known) safe::set_key(by_text, text, safe::item_at(item, 1));
    });
    return by_text;
}

// int(x), an int (a subclass too) kept as it is.
Ref to_int(const Ref &x) { return PyLong_Check(x.get()) ? Ref::borrow(x.get()) : Ref::steal(PyNumber_Long(x.get())); }

// a - b
Ref minus(const Ref &a, const Ref &b) { return Ref::steal(PyNumber_Subtract(a.get(), b.get())); }

// Each strategy record with the account's figures and the differences added
// in place, appended to result; the text forms of their codes go to codes.
void add_strategy_rows(const Ref &result, const Ref &codes, const Ref &strategy_positions, const Ref &positions) {
    Ref account_by_text = positions_by_text(positions);
    Ref zero = safe::integer(0);
    safe::for_each(strategy_positions, [&](const Ref &record) {
        Ref get = attr(record, N.get);
        Ref code_text = as_text(call(get, from_utf8("code")));
        if (PySet_Add(codes.get(), code_text.get()) < 0) throw PyError();
        Ref total_account = Ref::borrow(zero.get()), closable_account = Ref::borrow(zero.get());
        Ref position = call_method(account_by_text, N.get, code_text);
        if (!position.is_none()) {
            total_account = get_key(position, "balance", zero);
            closable_account = get_key(position, "availableQuantity", zero);
        }
        safe::set_key(record, from_utf8("total_account"), total_account);
        safe::set_key(record, from_utf8("closable_account"), closable_account);
        safe::set_key(record, from_utf8("total_diff"),
                      minus(to_int(total_account), to_int(call(get, from_utf8("total"), zero))));
        safe::set_key(record, from_utf8("closable_diff"),
                      minus(to_int(closable_account), to_int(call(get, from_utf8("closable"), zero))));
        safe::set_key(record, from_utf8("position_in_strategy"), safe::integer(1));
        safe::append(result, record);
    });
}

// A row for each account position whose code the strategy does not hold,
// with the strategy's figures 0.
void add_account_only_rows(const Ref &result, const Ref &strategy_codes, const Ref &positions) {
    Ref zero = safe::integer(0);
    safe::for_each(call_method(positions, N.items), [&](const Ref &item) {
        int held = PySet_Contains(strategy_codes.get(), as_text(safe::item_at(item, 0)).get());
        if (held < 0) throw PyError();
        if (held) return;
        Ref get = attr(safe::item_at(item, 1), N.get);
        Ref total_account = call(get, from_utf8("balance"), zero);
        Ref closable_account = call(get, from_utf8("availableQuantity"), zero);
        Ref row = safe::dict();
        safe::set_item(row, "code", call(get, from_utf8("code")));
        safe::set_item(row, "trade_date", from_utf8(""));
        safe::set_item(row, "exchange", call(get, from_utf8("exchange"), zero));
        safe::set_item(row, "total", zero);
        safe::set_item(row, "closable", zero);
        safe::set_item(row, "market_value", zero);
        safe::set_item(row, "frozen", zero);
        safe::set_item(row, "price", call(get, from_utf8("price"), zero));
        safe::set_item(row, "total_account", total_account);
        safe::set_item(row, "closable_account", closable_account);
        safe::set_item(row, "total_diff", to_int(total_account));
        safe::set_item(row, "closable_diff", to_int(closable_account));
        safe::set_item(row, "position_in_strategy", zero);
        safe::append(result, row);
    });
}

}  // namespace

Ref compare_strategy_position_with_account(Arg self, Arg task_id, Arg trade_date, Arg df) {
    check_param(self.ptr());
    check(!task_id.is_none() && safe::length(as_text(task_id)) != 0, NO_TASK_ID);

    Ref account_no;
    if (!task_account(self.ptr(), task_id, account_no)) return Ref::none();
    Ref strategy_positions = strategy_positions_of(self.ptr(), task_id, trade_date);
    Ref positions = account_positions_of(self.ptr(), account_no);
    if (positions.is_none()) return positions;

    // Codes are matched by their text form in both passes.
    Ref result = safe::list();
    Ref strategy_codes = Ref::steal(PySet_New(nullptr));
    add_strategy_rows(result, strategy_codes, strategy_positions, positions);
    add_account_only_rows(result, strategy_codes, positions);

    if (safe::is_true(df))
        return call_with(safe::module_attr(O.pandas, "DataFrame"), safe::tuple(), keywords("data", result));
    return result;
}

}  // namespace data
}  // namespace norvane
