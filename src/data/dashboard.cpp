// Strategy dashboard: the service's processes and worker heartbeats, the
// running tasks and, for each of them, the position comparison.
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/guard.hpp"
#include "data/fill.hpp"
#include "data/service_helpers.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_strategy_dashboard =
    "\n"
    "        策略仪表盘\n"
    "        用于策略关键数据的展示和策略运行监控\n"
    "        task_info:策略任务数据展示\n"
    "            task_id：任务id\n"
    "            task_type： 进程类型\n"
    "            pid： 进程id\n"
    "            ppid： 父进程id\n"
    "            process_status： 进程状态\n"
    "            heartbeat_time:  心跳时间\n"
    "            task_url： 任务接口\n"
    "            task_pid： 任务pid 理论上应该和pid一致\n"
    "            message： 错误信息\n"
    "        position_diff：策略、账户持仓差异\n"
    "            code: 证券代码\n"
    "            trade_date: 交易日\n"
    "            exchange: 交易所\n"
    "            total: 策略持仓数\n"
    "            closable: 持仓可用数\n"
    "            market_value: 市值\n"
    "            frozen: 策略冻结数\n"
    "            price: 持仓价格\n"
    "            total_account: 账户持仓数\n"
    "            closable_account: 账户可卖数\n"
    "            total_diff: 持仓数差异\n"
    "            closable_diff: 可卖数差异\n"
    "            position_in_strategy：策略持仓是否包含该标的 1包含 0不包含\n"
    "    :return: dict\n"
    "        ";

namespace {

const int HEARTBEAT_TIMEOUT_SECONDS = 360;

// GET url with the whole header set. False when the service refuses it
// (status other than 200, logged); otherwise the decoded reply is stored in
// `reply`, which may itself be None (a body of "null").
bool get_monitor(obj self, obj url, obj &reply) {
    obj resp = http_get(url, py::arg("headers") = self.attr("_headers"));
    if (!status_ok(resp)) {
        svc::log_refused(self, url, resp);
        return false;
    }
    reply = resp.attr("json")();
    return true;
}

// The process text as a dictionary. The text comes from the server, so it is
// only parsed as literals (ast.literal_eval), never evaluated.
obj parse_process_text(obj process) {
    obj text = py::str(process);
    text = text.attr("replace")("<", "\"").attr("replace")(">", "\"");
    return import_attr("ast", "literal_eval")(text);
}

// The value of a "name=value" word: the piece after the first "=".
obj word_value(obj word) { return obj(word.attr("split")("="))[py::int_(1)]; }

// The process table of the service: one entry per process, under its key,
// from the words of its text ("<type name=... pid=<n> parent=<n> <status> ...").
py::dict process_table(obj processes) {
    py::dict table;
    // Anything but a dictionary (a list, a text, ...) has no items(): an error.
    for (auto item : processes.attr("items")()) {
        obj key = item[py::int_(0)];
        obj words = py::str(item[py::int_(1)]).attr("split")(" ");
        py::dict entry;
        entry["task_id"] = key;
        entry["task_type"] = words[py::int_(0)];
        entry["pid"] = word_value(words[py::int_(2)]);
        entry["ppid"] = word_value(words[py::int_(3)]);
        entry["process_status"] = words[py::int_(4)];
        table[key] = entry;
    }
    return table;
}

// Each process entry that has a worker gets the worker's heartbeat, URL and
// pid; a late heartbeat is logged.
void add_heartbeats(obj self, py::dict table, obj workers) {
    obj fromtimestamp = import_attr("datetime", "datetime").attr("fromtimestamp");
    obj now = import_attr("time", "time");
    for (auto item : table) {
        obj worker = workers.attr("get")(item.first);
        if (worker.is_none()) continue;
        obj entry = py::reinterpret_borrow<obj>(item.second);
        obj update_time = worker.attr("get")("update_time");
        obj heartbeat = fromtimestamp(update_time).attr("strftime")("%Y-%m-%d %H:%M:%S");
        entry["heartbeat_time"] = heartbeat;
        entry["task_url"] = worker.attr("get")("worker_url");
        obj task_pid = py::str(worker.attr("get")("pid"));
        entry["task_pid"] = task_pid;
        entry["message"] = task_pid.equal(entry["pid"]) ? py::str("") : py::str(PID_MISMATCH);
        if (obj(now() - update_time) > py::int_(HEARTBEAT_TIMEOUT_SECONDS))
            svc::log(self, "warning", fill<HEARTBEAT_LATE>(heartbeat));
    }
}

// Each running task joins the table (a new entry when no process has its
// id) with its name, strategy, mode, account and state; returns the position
// comparison of each, under its task id.
py::dict add_running_tasks(obj self, py::dict table) {
    obj tasks = self.attr("get_strategy_tasks")();
    py::dict position_diff;
    for (auto handle : tasks) {
        obj task = py::reinterpret_borrow<obj>(handle);
        obj get = task.attr("get");
        obj task_id = get("task_id");
        obj state = get("state");
        if (!state.equal(py::int_(0))) continue;
        obj entry = table.attr("get")(task_id);
        if (entry.is_none()) {
            py::dict fresh;
            fresh["task_id"] = task_id;
            table[task_id] = fresh;
            entry = fresh;
        }
        for (const char *key : {"name", "strategy_name", "mode", "account_no"}) entry[key] = get(key);
        entry["task_state"] = state;
        position_diff[task_id] =
            self.attr("compare_strategy_position_with_account")(task_id, py::arg("df") = false);
    }
    return position_diff;
}

obj build_report(obj self, obj strategy_url) {
    obj base = py::str(strategy_url);

    obj process_reply;
    if (!get_monitor(self, base + py::str("/master/process"), process_reply)) return py::none();
    py::dict table = process_table(parse_process_text(process_reply.attr("get")("process")));

    obj workers_reply;
    if (!get_monitor(self, base + py::str("/master/workers"), workers_reply)) return py::none();
    add_heartbeats(self, table, workers_reply.attr("get")("workers"));

    py::dict result;
    result["position_diff"] = add_running_tasks(self, table);
    result["task_info"] = py::list(table.attr("values")());
    return result;
}

}  // namespace

obj strategy_dashboard(obj self) {
    obj strategy_url = self.attr("strategy_url");
    py_assert(!strategy_url.is_none(), NO_STRATEGY_URL_PARAM);
    return catch_exception([&] { return build_report(self, strategy_url); },
                           [&](obj text) -> obj {
                               svc::log(self, "error", fill<STRATEGY_SERVICE_ERROR>(text));
                               return py::dict();
                           });
}

}  // namespace data
}  // namespace norvane
