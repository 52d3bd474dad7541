// Strategy dashboard: the service's processes and worker heartbeats, the
// running tasks and, for each of them, the position comparison.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

const int HEARTBEAT_TIMEOUT_SECONDS = 360;

// GET url with the whole header set. False when the service refuses it
// (status other than 200, logged); otherwise the decoded reply is stored in
// `reply`, which may itself be None (a body of "null").
bool get_monitor(PyObject *self, const Ref &url, Ref &reply) {
    Ref resp = http_get(url, keywords("headers", attr(self, N._headers)));
    if (!safe::status_ok(resp)) {
        svc::log_refused(self, url, resp);
        return false;
    }
    reply = reply_json(resp);
    return true;
}

// The process text as a dictionary. The text comes from the server, so it is
// only parsed as literals (ast.literal_eval), never evaluated.
Ref parse_process_text(const Ref &process) {
    Ref text = as_text(process);
    Ref quote = from_utf8("\"");
    text = call_method(text, N.replace, from_utf8("<"), quote);
    text = call_method(text, N.replace, from_utf8(">"), quote);
    return call(safe::module_attr(O.ast, "literal_eval"), text);
}

// The value of a "name=value" word: the piece after the first "=".
Ref word_value(const Ref &word) { return safe::item_at(call_method(word, N.split, from_utf8("=")), 1); }

// The process table of the service: one entry per process, under its key,
// from the words of its text ("<type name=... pid=<n> parent=<n> <status> ...").
Ref process_table(const Ref &processes) {
    Ref table = safe::dict();
    Ref space = from_utf8(" ");
    // Anything but a dictionary (a list, a text, ...) has no items(): an error.
    safe::for_each(call_method(processes, N.items), [&](const Ref &item) {
        Ref key = safe::item_at(item, 0);
        Ref words = call_method(as_text(safe::item_at(item, 1)), N.split, space);
        Ref entry = safe::dict();
        safe::set_item(entry, "task_id", key);
        safe::set_item(entry, "task_type", safe::item_at(words, 0));
        safe::set_item(entry, "pid", word_value(safe::item_at(words, 2)));
        safe::set_item(entry, "ppid", word_value(safe::item_at(words, 3)));
        safe::set_item(entry, "process_status", safe::item_at(words, 4));
        safe::set_key(table, key, entry);
    });
    return table;
}

// Each process entry that has a worker gets the worker's heartbeat, URL and
// pid; a late heartbeat is logged.
void add_heartbeats(PyObject *self, const Ref &table, const Ref &workers) {
    Ref fromtimestamp = attr(safe::module_attr(modules().datetime, "datetime"), N.fromtimestamp);
    Ref now = safe::module_attr(modules().time, "time");
    Ref late_after = safe::integer(HEARTBEAT_TIMEOUT_SECONDS);
    // The table's own pairs, as iterating the dict gives them.
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(table.get(), &pos, &key, &value)) {
        Ref entry = Ref::borrow(value);
        Ref worker = call_method(workers, N.get, key);
        if (worker.is_none()) continue;
        Ref update_time = get_key(worker, "update_time");
        Ref heartbeat =
            call_method(call(fromtimestamp, update_time), N.strftime, from_utf8("%Y-%m-%d %H:%M:%S"));
        safe::set_item(entry, "heartbeat_time", heartbeat);
        safe::set_item(entry, "task_url", get_key(worker, "worker_url"));
        Ref task_pid = as_text(get_key(worker, "pid"));
        safe::set_item(entry, "task_pid", task_pid);
        bool same = safe::equal(task_pid, safe::item(entry, from_utf8("pid")));
        safe::set_item(entry, "message", from_utf8(same ? "" : PID_MISMATCH));
        Ref age = Ref::steal(PyNumber_Subtract(call(now).get(), update_time.get()));
        if (safe::compare(age, late_after, Py_GT)) log(self, N.warning, fill<HEARTBEAT_LATE>(heartbeat));
    }
}

// Each running task joins the table (a new entry when no process has its
// id) with its name, strategy, mode, account and state; returns the position
// comparison of each, under its task id.
Ref add_running_tasks(PyObject *self, const Ref &table) {
    Ref tasks = call_method(self, N.get_strategy_tasks);
    Ref position_diff = safe::dict();
    Ref zero = safe::integer(0);
    safe::for_each(tasks, [&](const Ref &task) {
        Ref get = attr(task, N.get);
        Ref task_id = call(get, from_utf8("task_id"));
        Ref state = call(get, from_utf8("state"));
        if (!safe::equal(state, zero)) return;
        Ref entry = call_method(table, N.get, task_id);
        if (entry.is_none()) {
            Ref fresh = keywords("task_id", task_id);
            safe::set_key(table, task_id, fresh);
            entry = std::move(fresh);
        }
        for (const char *key : {"name", "strategy_name", "mode", "account_no"})
            safe::set_key(entry, from_utf8(key), call(get, from_utf8(key)));
        safe::set_key(entry, from_utf8("task_state"), state);
        Ref diff = call_with(attr(self, N.compare_strategy_position_with_account), safe::tuple(task_id),
                             keywords("df", Py_False));
        safe::set_key(position_diff, task_id, diff);
    });
    return position_diff;
}

Ref build_report(PyObject *self, const Ref &strategy_url) {
    Ref base = as_text(strategy_url);

    Ref process_reply;
    if (!get_monitor(self, safe::add(base, from_utf8("/master/process")), process_reply)) return Ref::none();
    Ref table = process_table(parse_process_text(get_key(process_reply, "process")));

    Ref workers_reply;
    if (!get_monitor(self, safe::add(base, from_utf8("/master/workers")), workers_reply)) return Ref::none();
    add_heartbeats(self, table, get_key(workers_reply, "workers"));

    Ref result = safe::dict();
    safe::set_item(result, "position_diff", add_running_tasks(self, table));
    safe::set_item(result, "task_info", Ref::steal(PySequence_List(call_method(table, N.values).get())));
    return result;
}

}  // namespace

Ref strategy_dashboard(Arg self) {
    Ref strategy_url = attr(self, N.strategy_url);
    check(!strategy_url.is_none(), NO_STRATEGY_URL_PARAM);
    return safe::catch_exception([&] { return build_report(self.ptr(), strategy_url); },
                                 [&]() -> Ref {
                                     log(self.ptr(), N.error, fill<STRATEGY_SERVICE_ERROR>(safe::pending_text()));
                                     return safe::dict();
                                 });
}

}  // namespace data
}  // namespace norvane
