// DataApi construction, configuration and the gateway login.
#include "common/login.hpp"
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "common/terminal.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_init = nullptr;
const char *const doc_assert_param = nullptr;
const char *const doc_do_login = nullptr;

void ctor(obj self) {
    obj none = py::none();
    for (const char *name :
         {"gateway_url", "strategy_url", "username", "password", "user_id", "token", "data_url"})
        py::setattr(self, name, none);
    py::setattr(self, "log", get_logger("data"));
}

obj init(obj self, obj config, obj log_level) {
    obj get = config.attr("get");
    py::setattr(self, "data_url", get("data_url"));
    py::setattr(self, "strategy_url", get("strategy_url"));
    py::setattr(self, "gateway_url", get("gateway_url"));
    py::setattr(self, "username", get("username"));
    py::setattr(self, "password", get("password"));

    // A present "headers" key is installed as it comes, even None; the
    // default set (with its host-name lookups) is built only when it is absent.
    install_headers(self, get);

    obj level = truthy(log_level) ? log_level : module_attr(modules().logging, "WARNING");
    self.attr("log").attr("setLevel")(level);

    self.attr("do_login")();
    return py::none();
}

obj do_login(obj self) {
    obj gateway_url = self.attr("gateway_url");
    obj headers = self.attr("_headers");
    obj username = self.attr("username");
    obj password = self.attr("password");
    obj resp = post_login(gateway_url, username, password, headers, true);
    if (assertions_enabled() && !status_ok(resp)) {
        obj reply = resp.attr("json")();
        py_assert(false, py::reinterpret_steal<obj>(fill<LOGIN_FAILED>(reply).release()));
    }
    obj reply = norvane::json_loads(resp.attr("text"));
    py::setattr(self, "token", reply[py::str("token")]);
    py::setattr(self, "user_id", reply[py::str("userId")]);
    headers = self.attr("_headers");
    headers[py::str("userId")] = self.attr("user_id");
    headers[py::str("token")] = self.attr("token");
    return reply;
}

Ref assert_param(py::handle self_, Args) {
    if (!assertions_enabled()) return Ref::none();  // "python -O": nothing is tested
    PyObject *self = self_.ptr();
    check(safe::present_and_nonempty(attr(self, N.token)), NO_TOKEN);
    check(safe::present_and_nonempty(attr(self, N.user_id)), NO_USER_ID);
    return Ref::none();
}

Ref get_data_url(py::handle self, Args) {
    Ref url = attr(self, N.data_url);
    if (url.is_none()) return from_utf8(DEFAULT_DATA_URL);
    return url;
}

}  // namespace data
}  // namespace norvane
