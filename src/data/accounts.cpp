// Accounts, capital and positions of the logged-in user, read from the
// gateway's REST interface. Every call is one blocking GET; nothing is cached.
#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "data/data_api.hpp"
#include "data/fill.hpp"
#include "data/guard.hpp"
#include "data/texts.hpp"
#include "data/url_parts.hpp"

namespace norvane {
namespace data {
using namespace text;

const char *const doc_get_margin_capital =
    "\n"
    "        两融账号资金\n"
    "        :param account_no: 交易账号\n"
    "        :return:\n"
    "        ";
const char *const doc_get_capital =
    "\n"
    "        账号资金查询\n"
    "        :param account_no: 交易账号\n"
    "        :return:\n"
    "        ";
const char *const doc_get_accounts =
    "\n"
    "        查询Norvane交易账户\n"
    "        :param account_no: Norvane账号 筛选条件\n"
    "        :return:\n"
    "        ";
const char *const doc_get_margin_positions =
    "\n"
    "        两融账号持仓\n"
    "        :param account_no: 交易账号\n"
    "        :return:\n"
    "        ";
const char *const doc_get_positions =
    "\n"
    "        普通交易账号持仓\n"
    "        :param account_no:\n"
    "        :return:\n"
    "        ";

namespace {

const char *const ACCOUNTS_PATH = "/api/entrust-free/accounts?accountType=ALL";
const char *const CAPITALS_PATH = "/api/counter-cache/query/capitals/";
const char *const MARGIN_CAPITALS_PATH = "/api/counter-cache/query/margin/capitals/";
const char *const POSITIONS_PATH = "/api/counter-cache/query/positions/";
const char *const MARGIN_POSITIONS_PATH = "/api/counter-cache/query/margin/positions/";
const long POSITIONS_PAGE_SIZE = 99999999;

// The account number as one path segment (see path_segment); no account
// number looks like "." or "..".
obj account_segment(obj account_no) {
    return path_segment(account_no, [] { return py::str(ACCOUNT_INVALID); });
}

// The argument check of the per-account queries, before assert_param.
obj check_account_no(obj account_no) {
    if (assertions_enabled()) py_assert(present_and_nonempty(account_no), ACCOUNT_INVALID);
    return account_segment(account_no);
}

// GET gateway_url + path, params=params, headers=_headers
obj gateway_get(obj self, obj path, obj params) {
    obj url = obj(self.attr("gateway_url")) + path;
    return http_get(url, py::arg("params") = params, py::arg("headers") = self.attr("_headers"));
}

obj user_params(obj self) {
    py::dict params;
    params["userId"] = self.attr("user_id");
    return std::move(params);
}

obj positions_params(obj self) {
    py::dict params;
    params["userId"] = self.attr("user_id");
    params["size"] = py::int_(POSITIONS_PAGE_SIZE);
    return std::move(params);
}

obj capital_query(obj self, const char *path, obj account_no) {
    obj segment = check_account_no(account_no);
    self.attr("assert_param")();
    obj resp = gateway_get(self, py::str(path) + segment, user_params(self));
    obj reply = json_loads(resp.attr("text"));
    return reply[py::int_(0)];
}

// The position dictionary of a positions reply: each record under its code,
// the later record winning. text_keys: key by str(code), else by code as sent.
obj position_dict(obj resp, bool text_keys) {
    obj reply = json_loads(resp.attr("text"));
    py::dict positions;
    py::str code_key("code");
    for (py::handle record : reply) {
        obj code = record[code_key];
        if (text_keys) code = py::str(code);
        positions[code] = record;
    }
    return std::move(positions);
}

}  // namespace

obj get_margin_capital(obj self, obj account_no) { return capital_query(self, MARGIN_CAPITALS_PATH, account_no); }

obj get_capital(obj self, obj account_no) { return capital_query(self, CAPITALS_PATH, account_no); }

obj get_accounts(obj self, obj account_no) {
    self.attr("assert_param")();
    obj resp = gateway_get(self, py::str(ACCOUNTS_PATH), user_params(self));
    if (!status_ok(resp)) {
        self.attr("log").attr("info")(fill<ACCOUNTS_FAILED>(resp.attr("status_code")));
        return py::none();
    }
    // The accepted reply is read by the HTTP library's own JSON reader, so a
    // body that is not JSON fails with requests' decoding error.
    obj reply = resp.attr("json")();
    if (account_no.is_none()) return reply;
    py::list matching;
    py::str key("cashAccountNo");
    for (py::handle account : reply) {
        if (py_eq(account[key], account_no)) matching.append(account);
    }
    return std::move(matching);
}

obj get_margin_positions(obj self, obj account_no) {
    obj segment = check_account_no(account_no);
    self.attr("assert_param")();
    obj resp = gateway_get(self, py::str(MARGIN_POSITIONS_PATH) + segment, positions_params(self));
    // An unreadable reply (an error of the Exception family) gives None after
    // the log line; KeyboardInterrupt and SystemExit pass through.
    return catch_exception([&] { return position_dict(resp, false); },
                           [&](obj) {
                               obj line = fill<MARGIN_POSITIONS_FAILED>(resp.attr("status_code"), resp.attr("text"));
                               self.attr("log").attr("error")(line);
                               return obj(py::none());
                           });
}

obj get_positions(obj self, obj account_no) {
    obj segment = check_account_no(account_no);
    self.attr("assert_param")();
    obj resp = gateway_get(self, py::str(POSITIONS_PATH) + segment, positions_params(self));
    return catch_exception([&] { return position_dict(resp, true); },
                           [&](obj) {
                               obj line =
                                   fill<POSITIONS_FAILED>(account_no, resp.attr("status_code"), resp.attr("text"));
                               self.attr("log").attr("info")(line);
                               return obj(py::none());
                           });
}

}  // namespace data
}  // namespace norvane
