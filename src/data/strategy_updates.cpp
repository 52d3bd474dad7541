// Strategy-service updates: a task's target positions and its initial balance.
// The outcome goes to the log only; both operations return None.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

// POSTs the JSON text to the strategy service with the whole header set and
// judges the reply. Returns true when the service answered code 200.
bool post_update(PyObject *self, const Ref &url, const Ref &body) {
    Ref resp = http_post(url, keywords("headers", attr(self, N._headers), "data", body));
    if (!safe::status_ok(resp)) {
        svc::log_refused(self, url, resp);
        return false;
    }
    Ref reply = reply_json(resp);
    if (safe::equal(safe::item(reply, from_utf8("code")), safe::integer(200))) return true;
    log(self, N.error, fill<UPDATE_FAILED>(safe::item(reply, from_utf8("message"))));
    return false;
}

// str(strategy_url) + path + the task id as one path segment.
Ref update_url(const Ref &strategy_url, const char *path, py::handle task_id) {
    return plus(as_text(strategy_url), from_utf8(path), svc::task_segment(task_id));
}

}  // namespace

Ref update_strategy_position(Arg self, Arg task_id, Arg update_position_dict, Arg mode) {
    Ref strategy_url = attr(self, N.strategy_url);
    svc::bare_assert(!strategy_url.is_none());
    Ref url = update_url(strategy_url, "/position/update/", task_id);
    Ref body = keywords("mode", mode, "init_position", update_position_dict);
    Ref text = safe::json_dumps(body.get());
    if (post_update(self.ptr(), url, text)) log(self.ptr(), N.info, fill<POSITION_UPDATED>(update_position_dict));
    return Ref::none();
}

Ref update_strategy_capital(Arg self, Arg task_id, Arg init_balance, Arg mode) {
    Ref strategy_url = attr(self, N.strategy_url);
    svc::bare_assert(!strategy_url.is_none());
    svc::bare_assert(!init_balance.is_none());
    // int(init_balance); null when it is no number
    Ref balance = safe::catch_exception([&] { return Ref::steal(PyNumber_Long(init_balance.ptr())); },
                                        [] {
                                            PyErr_Clear();
                                            return Ref();
                                        });
    if (!balance) {
        log(self.ptr(), N.error, from_utf8(BALANCE_NOT_NUMBER));
        return Ref::none();
    }
    svc::bare_assert(safe::compare(balance, safe::integer(0), Py_GE));
    Ref url = update_url(strategy_url, "/capital/update/", task_id);
    Ref body = keywords("mode", mode, "init_balance", balance);
    Ref text = safe::json_dumps(body.get());
    if (post_update(self.ptr(), url, text)) log(self.ptr(), N.info, fill<CAPITAL_UPDATED>(balance));
    return Ref::none();
}

}  // namespace data
}  // namespace norvane
