// Reads of the strategy service: the records of one task (positions, trades,
// orders, capital) and the task list. Each read is one GET that carries only
// the userId header; the reply is the service's envelope
// {"code": 200, "message": ..., "total": n, <payload>: ...}.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

const char *const POSITION_KEYS[] = {"code",         "trade_date", "exchange", "total",
                                     "closable",     "market_value", "frozen", "price"};
const char *const TRADE_KEYS[] = {"code",          "create_time",       "fill_time",         "exchange",
                                  "fill_amount",   "clear_amount",      "fill_exchange_id",  "fill_price",
                                  "fill_quantity", "fill_status",       "order_exchange_id", "order_original_id",
                                  "order_side",    "quantity",          "trade_date",        "account_no"};

// o.get(key): straight from the table for a plain dict, else through its own get.
Ref get(PyObject *o, PyObject *key) {
    if (PyDict_CheckExact(o)) {
        PyObject *v = PyDict_GetItemWithError(o, key);
        if (v) return Ref::borrow(v);
        if (PyErr_Occurred()) throw PyError();
        return Ref::none();
    }
    return call_method(o, N.get, key);
}
template <typename O>
Ref get(const O &o, const char *key) {
    return get(safe::ptr(o), from_utf8(key).get());
}

// Today's local date as eight digits.
Ref today_text() {
    Ref today = call_method(safe::module_attr(modules().datetime, "date"), N.today);
    return call_method(today, N.strftime, from_utf8("%Y%m%d"));
}

// One GET to the strategy service with the userId header only; the reply
// body parsed as JSON whatever the status code.
Ref fetch(PyObject *self, const Ref &url) {
    Ref headers = keywords("userId", attr(self, N.user_id));
    Ref resp = http_get(url, keywords("headers", headers));
    return reply_json(resp);
}

bool succeeded(const Ref &reply) { return safe::equal(get(reply, "code"), safe::integer(200)); }

template <typename... V>
Ref format(const char *fmt, const V &...values) {
    return call_method(from_utf8(fmt), N.format, values...);
}

// The strategy-service URL: str(strategy_url) followed by the given tail.
Ref service_url(PyObject *self, const Ref &tail) { return safe::add(as_text(attr(self, N.strategy_url)), tail); }

// "/production/<task_id>/<what>?<query>"
Ref task_url(PyObject *self, py::handle task_id, const char *what, const char *query) {
    Ref tail = concat(from_utf8("/production/"), task_segment(task_id), from_utf8("/"), from_utf8(what),
                      from_utf8("?"), from_utf8(query));
    return service_url(self, tail);
}

// Asserts that the service sent as many records as its total says.
void assert_complete(const Ref &total, const Ref &records) {
    Ref n = call(safe::module_attr(modules().builtins, "int"), total);
    Py_ssize_t count = safe::length(records);
    if (!safe::assertions_enabled()) return;
    Ref counted = Ref::steal(PyLong_FromSsize_t(count));
    if (!safe::equal(n, counted)) fail(PyExc_AssertionError, fill<INCOMPLETE_READ>(n, counted));
}

// One new dict per object, with the given keys in order, each the object's
// member of that name (None when absent).
template <size_t N>
Ref records(const Ref &items, const char *const (&keys)[N]) {
    Ref names[N];
    for (size_t i = 0; i < N; ++i) names[i] = from_utf8(keys[i]);
    Ref rows = safe::list();
    safe::for_each(items, [&](const Ref &item) {
        Ref row = safe::dict();
        for (size_t i = 0; i < N; ++i) safe::set_key(row, names[i], get(item.get(), names[i].get()));
        safe::append(rows, row);
    });
    return rows;
}

// The strategy-service URL must be known before the capital and task reads.
void check_service(PyObject *self) {
    check_param(self);
    check(!attr(self, N.strategy_url).is_none(), NO_STRATEGY_URL);
}

// The reply of a read, or None after the line at the given level (the task
// id and the service's message) when the service refuses it.
Ref read_reply(PyObject *self, const Ref &url, py::handle task_id, PyObject *level, const char *error) {
    Ref reply = fetch(self, url);
    if (succeeded(reply)) return reply;
    log(self, level, format(error, task_id, get(reply, "message")));
    return Ref::none();
}

// The day of a trades or orders read: the given one, or today's date.
Ref day_piece(py::handle trade_date) { return trade_date.is_none() ? today_text() : url_piece(trade_date); }

}  // namespace

Ref get_strategy_positions(Arg self, Arg task_id, Arg trade_date) {
    Ref url = task_url(self.ptr(), task_id, "position", "page=1&size=100000");
    if (!trade_date.is_none()) url = plus(url, from_utf8("&trade_date="), url_piece(trade_date));
    Ref reply = read_reply(self.ptr(), url, task_id, N.info, POSITIONS_READ_ERROR);
    if (reply.is_none()) return reply;
    Ref position = get(reply, "position");
    if (position.is_none()) return position;
    assert_complete(get(reply, "total"), position);
    return records(position, POSITION_KEYS);
}

Ref get_strategy_trades(Arg self, Arg task_id, Arg trade_date) {
    Ref date = day_piece(trade_date);
    Ref url = plus(task_url(self.ptr(), task_id, "trades", "size=300000&page=1"), from_utf8("&trade_date="), date);
    Ref reply = read_reply(self.ptr(), url, task_id, N.warning, TRADES_READ_ERROR);
    if (reply.is_none()) return reply;
    Ref trades = get(reply, "trades");
    if (trades.is_none()) return trades;
    Ref rows = records(trades, TRADE_KEYS);
    assert_complete(get(reply, "total"), rows);
    return rows;
}

Ref get_strategy_orders(Arg self, Arg task_id, Arg trade_date) {
    Ref date = day_piece(trade_date);
    Ref url = plus(task_url(self.ptr(), task_id, "orders", "size=300000&page=1"), from_utf8("&trade_date="), date);
    Ref reply = read_reply(self.ptr(), url, task_id, N.warning, ORDERS_READ_ERROR);
    if (reply.is_none()) return reply;
    Ref orders = get(reply, "orders");
    if (orders.is_none()) return orders;
    assert_complete(get(reply, "total"), orders);
    return orders;
}

Ref get_strategy_capital(Arg self, Arg task_id, Arg trade_date) {
    check_service(self.ptr());
    Ref url = service_url(self.ptr(), concat(from_utf8("/production/capital/"), task_segment(task_id)));
    if (!trade_date.is_none()) url = plus(url, from_utf8("?trade_date="), url_piece(trade_date));
    Ref reply = fetch(self.ptr(), url);
    if (!succeeded(reply)) {
        log(self.ptr(), N.warning, format(CAPITAL_READ_ERROR, get(reply, "message")));
        return Ref::none();
    }
    Ref data = get(reply, "data");
    if (data.is_none()) return data;
    return get(data, "task");
}

namespace {
// The rows of the task list, one per task of the reply, in the service's order.
Ref task_rows(const Ref &reply) {
    Ref k_task_id = from_utf8("task_id"), k_name = from_utf8("name"), k_strategy_name = from_utf8("strategy_name"),
        k_state = from_utf8("state"), k_mode = from_utf8("mode"), k_account = from_utf8("account"),
        k_user_var = from_utf8("user_global_var_input"), k_account_no = from_utf8("account_no"),
        k_tid = from_utf8("tid"), k_account_id = from_utf8("account_id");
    Ref rows = safe::list();
    safe::for_each(get(reply, "data"), [&](const Ref &task) {
        Ref row = safe::dict();
        safe::set_key(row, k_task_id, get(task.get(), k_tid.get()));
        safe::set_key(row, k_name, get(task.get(), k_name.get()));
        safe::set_key(row, k_strategy_name, get(task.get(), k_strategy_name.get()));
        safe::set_key(row, k_state, get(task.get(), k_state.get()));
        safe::set_key(row, k_mode, get(task.get(), k_mode.get()));
        Ref account = get(task.get(), k_account.get());
        safe::set_key(row, k_account, account);
        safe::set_key(row, k_user_var, get(task.get(), k_user_var.get()));
        safe::set_key(row, k_account_no,
                      account.is_none() ? from_utf8("") : get(account.get(), k_account_id.get()));
        safe::append(rows, row);
    });
    return rows;
}

// The rows whose key equals the filter's value (row[key] == value, an
// identical object counting as equal, as in a list's own comparisons).
Ref kept_rows(const Ref &rows, const char *key, py::handle value) {
    Ref k = from_utf8(key);
    Ref kept = safe::list();
    safe::for_each(rows, [&](const Ref &row) {
        int same = safe::same_or_equal(safe::item(row, k).get(), value.ptr());
        if (same < 0) throw PyError();
        if (same) safe::append(kept, row);
    });
    return kept;
}
}  // namespace

Ref get_strategy_tasks(Arg self, Arg state, Arg name, Arg account_no, Arg task_id, Arg mode) {
    check_service(self.ptr());
    Ref url = service_url(self.ptr(), concat(from_utf8("/task?mode="), url_piece(mode)));
    return safe::catch_exception(
        [&]() -> Ref {
            Ref reply = fetch(self.ptr(), url);
            if (!succeeded(reply)) {
                log(self.ptr(), N.warning, format(TASKS_READ_ERROR, get(reply, "message")));
                return Ref::none();
            }
            Ref rows = task_rows(reply);
            const std::pair<const char *, py::handle> filters[] = {
                {"state", state}, {"name", name}, {"account_no", account_no}, {"task_id", task_id}};
            for (const auto &f : filters) {
                if (f.second.is_none()) continue;
                rows = kept_rows(rows, f.first, f.second);
            }
            return rows;
        },
        [&]() -> Ref {
            log(self.ptr(), N.error, safe::pending_value());
            return Ref::none();
        });
}

}  // namespace data
}  // namespace norvane
