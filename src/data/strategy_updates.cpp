// Strategy-service updates: a task's target positions and its initial balance.
// The outcome goes to the log only; both operations return None.
#include "common/http.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/service_helpers.hpp"

namespace norvane {
namespace data {

const char *const doc_update_strategy_position = nullptr;
const char *const doc_update_strategy_capital = nullptr;

namespace {

// POSTs the JSON text to the strategy service with the whole header set and
// judges the reply. Returns true when the service answered code 200.
bool post_update(obj self, obj url, obj body) {
    obj resp = requests_function("post", url)(url, py::arg("headers") = self.attr("_headers"),
                                               py::arg("data") = body);
    if (!obj(resp.attr("status_code")).equal(py::int_(200))) {
        svc::log_refused(self, url, resp);
        return false;
    }
    obj reply = resp.attr("json")();
    if (obj(reply[py::str("code")]).equal(py::int_(200))) return true;
    svc::log(self, "error", py::str("更新失败: ") + py::str(reply[py::str("message")]));
    return false;
}

}  // namespace

obj update_strategy_position(obj self, obj task_id, obj update_position_dict, obj mode) {
    obj strategy_url = self.attr("strategy_url");
    svc::bare_assert(!strategy_url.is_none());
    obj url = py::str(strategy_url) + py::str("/position/update/") + svc::task_segment(task_id);
    py::dict body;
    body["mode"] = mode;
    body["init_position"] = update_position_dict;
    obj text = json_dumps(body);
    if (post_update(self, url, text))
        svc::log(self, "info", py::str("更新成功，更新目标持仓：") + py::str(update_position_dict));
    return py::none();
}

obj update_strategy_capital(obj self, obj task_id, obj init_balance, obj mode) {
    obj strategy_url = self.attr("strategy_url");
    svc::bare_assert(!strategy_url.is_none());
    svc::bare_assert(!init_balance.is_none());
    obj balance;
    try {
        balance = py::reinterpret_steal<obj>(PyNumber_Long(init_balance.ptr()));
        if (!balance) throw py::error_already_set();
    } catch (py::error_already_set &err) {
        if (!svc::is_exception(err)) throw;
        svc::log(self, "error", py::str("init_balance必须为数字"));
        return py::none();
    }
    svc::bare_assert(balance >= py::int_(0));
    obj url = py::str(strategy_url) + py::str("/capital/update/") + svc::task_segment(task_id);
    py::dict body;
    body["mode"] = mode;
    body["init_balance"] = balance;
    obj text = json_dumps(body);
    if (post_update(self, url, text))
        svc::log(self, "info", py::str("更新成功，目标可用：") + py::str(balance));
    return py::none();
}

}  // namespace data
}  // namespace norvane
