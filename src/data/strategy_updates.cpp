// Strategy-service updates: a task's target positions and its initial balance.
// The outcome goes to the log only; both operations return None.
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/service_helpers.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_update_strategy_position = nullptr;
const char *const doc_update_strategy_capital = nullptr;

namespace {

// POSTs the JSON text to the strategy service with the whole header set and
// judges the reply. Returns true when the service answered code 200.
bool post_update(obj self, obj url, obj body) {
    obj resp = http_post(url, py::arg("headers") = self.attr("_headers"), py::arg("data") = body);
    if (!status_ok(resp)) {
        svc::log_refused(self, url, resp);
        return false;
    }
    obj reply = resp.attr("json")();
    if (obj(reply[py::str("code")]).equal(py::int_(200))) return true;
    svc::log(self, "error", fill<UPDATE_FAILED>(reply[py::str("message")]));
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
        svc::log(self, "info", fill<POSITION_UPDATED>(update_position_dict));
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
        svc::log(self, "error", py::str(BALANCE_NOT_NUMBER));
        return py::none();
    }
    svc::bare_assert(balance >= py::int_(0));
    obj url = py::str(strategy_url) + py::str("/capital/update/") + svc::task_segment(task_id);
    py::dict body;
    body["mode"] = mode;
    body["init_balance"] = balance;
    obj text = json_dumps(body);
    if (post_update(self, url, text))
        svc::log(self, "info", fill<CAPITAL_UPDATED>(balance));
    return py::none();
}

}  // namespace data
}  // namespace norvane
