// Reads of the strategy service: the records of one task (positions, trades,
// orders, capital) and the task list. Each read is one GET that carries only
// the userId header; the reply is the service's envelope
// {"code": 200, "message": ..., "total": n, <payload>: ...}.
#include "common/http.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/url_parts.hpp"

namespace norvane {
namespace data {

const char *const doc_get_strategy_positions =
    "\n"
    "        查询策略持仓\n"
    "        :param task_id:  任务id\n"
    "        :param trade_date: 交易日，非必填，格式：20230101 默认当日\n"
    "        :return: 持仓列表\n"
    "        ";
const char *const doc_get_strategy_trades =
    "\n"
    "        查询策略交易\n"
    "        :param task_id:  任务id\n"
    "        :param trade_date: 交易日，非必填，格式：20230101 默认当日\n"
    "        return 成交列表\n"
    "        ";
const char *const doc_get_strategy_orders =
    "\n"
    "        查询策略交易\n"
    "        :param task_id:\n"
    "        :return:\n"
    "        ";
const char *const doc_get_strategy_capital =
    "\n"
    "        查询策略资金\n"
    "        :param task_id: 任务id\n"
    "        :return:\n"
    "        ";
const char *const doc_get_strategy_tasks =
    "\n"
    "        策略任务列表\n"
    "        :param state: 筛选条件：1完成 0运行中 2暂停\n"
    "        :param name: 筛选条件：任务名称\n"
    "        :param account_no: 筛选条件：交易账号\n"
    "        :param task_id: 筛选条件：任务id\n"
    "        :param mode: 实盘 production\n"
    "        :return:\n"
    "        ";

namespace {

const char *const POSITION_KEYS[] = {"code",         "trade_date", "exchange", "total",
                                     "closable",     "market_value", "frozen", "price"};
const char *const TRADE_KEYS[] = {"code",          "create_time",       "fill_time",         "exchange",
                                  "fill_amount",   "clear_amount",      "fill_exchange_id",  "fill_price",
                                  "fill_quantity", "fill_status",       "order_exchange_id", "order_original_id",
                                  "order_side",    "quantity",          "trade_date",        "account_no"};

// o.get(key): straight from the table for a plain dict, else through its own get.
obj get(py::handle o, py::handle key) {
    if (PyDict_CheckExact(o.ptr())) {
        PyObject *v = PyDict_GetItemWithError(o.ptr(), key.ptr());
        if (v) return py::reinterpret_borrow<obj>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return o.attr("get")(key);
}

obj get(py::handle o, const char *key) { return get(o, py::str(key)); }

// Today's local date as eight digits.
obj today_text() {
    return import_attr("datetime", "date").attr("today")().attr("strftime")("%Y%m%d");
}

// One GET to the strategy service with the userId header only; the reply
// body parsed as JSON whatever the status code.
obj fetch(obj self, obj url) {
    py::dict headers;
    headers["userId"] = self.attr("user_id");
    obj resp = requests_function("get", url)(url, py::arg("headers") = headers);
    return resp.attr("json")();
}

bool succeeded(py::handle reply) { return get(reply, "code").equal(py::int_(200)); }

obj format(const char *fmt, py::handle a) { return py::str(fmt).attr("format")(a); }
obj format(const char *fmt, py::handle a, py::handle b) { return py::str(fmt).attr("format")(a, b); }

// The strategy-service URL: str(strategy_url) followed by the given tail.
obj service_url(obj self, const std::string &tail) {
    return py::str(self.attr("strategy_url")) + py::str(tail);
}

// "/production/<task_id>/<what>?<query>"
obj task_url(obj self, obj task_id, const char *what, const char *query) {
    return service_url(self, "/production/" + task_segment(task_id).cast<std::string>() + "/" + what + "?" + query);
}

// Asserts that the service sent as many records as its total says.
void assert_complete(py::handle total, py::handle records) {
    obj n = import_attr("builtins", "int")(total);
    Py_ssize_t count = py::len(records);
    if (!assertions_enabled()) return;
    if (!n.equal(py::int_(count)))
        raise(PyExc_AssertionError, py::str("查询数据不完整：total:") + py::str(n) +
                                        py::str(", record count: ") + py::str(py::int_(count)));
}

// One new dict per object, with the given keys in order, each the object's
// member of that name (None when absent).
template <size_t N>
py::list records(py::handle items, const char *const (&keys)[N]) {
    py::str names[N];
    for (size_t i = 0; i < N; ++i) names[i] = py::str(keys[i]);
    py::list rows;
    for (py::handle item : items) {
        py::dict row;
        for (size_t i = 0; i < N; ++i) row[names[i]] = get(item, names[i]);
        rows.append(row);
    }
    return rows;
}

// The strategy-service URL must be known before the capital and task reads.
void check_service(obj self) {
    self.attr("assert_param")();
    py_assert(!obj(self.attr("strategy_url")).is_none(), "strategy_url不能为空！");
}

}  // namespace

obj get_strategy_positions(obj self, obj task_id, obj trade_date) {
    obj url = task_url(self, task_id, "position", "page=1&size=100000");
    if (!trade_date.is_none()) url = url + py::str("&trade_date=") + url_piece(trade_date);
    obj reply = fetch(self, url);
    if (!succeeded(reply)) {
        self.attr("log").attr("info")(
            format("get_strategy_positions with error:{}, {}", task_id, get(reply, "message")));
        return py::none();
    }
    obj position = get(reply, "position");
    if (position.is_none()) return py::none();
    assert_complete(get(reply, "total"), position);
    return records(position, POSITION_KEYS);
}

obj get_strategy_trades(obj self, obj task_id, obj trade_date) {
    obj date = trade_date.is_none() ? today_text() : url_piece(trade_date);
    obj url = task_url(self, task_id, "trades", "size=300000&page=1") + py::str("&trade_date=") + date;
    obj reply = fetch(self, url);
    if (!succeeded(reply)) {
        self.attr("log").attr("warning")(
            format("get_strategy_trades with error:{}, {}", task_id, get(reply, "message")));
        return py::none();
    }
    obj trades = get(reply, "trades");
    if (trades.is_none()) return py::none();
    py::list rows = records(trades, TRADE_KEYS);
    assert_complete(get(reply, "total"), rows);
    return std::move(rows);
}

obj get_strategy_orders(obj self, obj task_id, obj trade_date) {
    obj date = trade_date.is_none() ? today_text() : url_piece(trade_date);
    obj url = task_url(self, task_id, "orders", "size=300000&page=1") + py::str("&trade_date=") + date;
    obj reply = fetch(self, url);
    if (!succeeded(reply)) {
        self.attr("log").attr("warning")(
            format("get_strategy_orders with error:{}, {}", task_id, get(reply, "message")));
        return py::none();
    }
    obj orders = get(reply, "orders");
    if (orders.is_none()) return py::none();
    assert_complete(get(reply, "total"), orders);
    return orders;
}

obj get_strategy_capital(obj self, obj task_id, obj trade_date) {
    check_service(self);
    obj url = service_url(self, "/production/capital/" + task_segment(task_id).cast<std::string>());
    if (!trade_date.is_none()) url = url + py::str("?trade_date=") + url_piece(trade_date);
    obj reply = fetch(self, url);
    if (!succeeded(reply)) {
        self.attr("log").attr("warning")(format("get_strategy_capitals with error: {}", get(reply, "message")));
        return py::none();
    }
    obj data = get(reply, "data");
    if (data.is_none()) return py::none();
    return get(data, "task");
}

obj get_strategy_tasks(obj self, obj state, obj name, obj account_no, obj task_id, obj mode) {
    check_service(self);
    obj url = service_url(self, "/task?mode=" + url_piece(mode).cast<std::string>());
    try {
        obj reply = fetch(self, url);
        if (!succeeded(reply)) {
            self.attr("log").attr("warning")(format("get_strategy_tasks with error: {}", get(reply, "message")));
            return py::none();
        }
        py::str k_task_id("task_id"), k_name("name"), k_strategy_name("strategy_name"), k_state("state"),
            k_mode("mode"), k_account("account"), k_user_var("user_global_var_input"), k_account_no("account_no");
        py::str k_tid("tid"), k_account_id("account_id");
        py::list rows;
        for (py::handle task : get(reply, "data")) {
            py::dict row;
            row[k_task_id] = get(task, k_tid);
            row[k_name] = get(task, k_name);
            row[k_strategy_name] = get(task, k_strategy_name);
            row[k_state] = get(task, k_state);
            row[k_mode] = get(task, k_mode);
            obj account = get(task, k_account);
            row[k_account] = account;
            row[k_user_var] = get(task, k_user_var);
            row[k_account_no] = account.is_none() ? obj(py::str("")) : get(account, k_account_id);
            rows.append(row);
        }
        const std::pair<py::str *, obj *> filters[] = {
            {&k_state, &state}, {&k_name, &name}, {&k_account_no, &account_no}, {&k_task_id, &task_id}};
        for (const auto &f : filters) {
            if (f.second->is_none()) continue;
            py::list kept;
            for (py::handle row : rows)
                if (obj(row[*f.first]).equal(*f.second)) kept.append(row);
            rows = kept;
        }
        return std::move(rows);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        self.attr("log").attr("error")(e.value());
        return py::none();
    }
}

}  // namespace data
}  // namespace norvane
