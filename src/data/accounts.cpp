// Accounts, capital and positions of the logged-in user, read from the
// gateway's REST interface. Every call is one blocking GET; nothing is cached.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {

const char *const ACCOUNTS_PATH = "/api/entrust-free/accounts?accountType=ALL";
const char *const CAPITALS_PATH = "/api/counter-cache/query/capitals/";
const char *const MARGIN_CAPITALS_PATH = "/api/counter-cache/query/margin/capitals/";
const char *const POSITIONS_PATH = "/api/counter-cache/query/positions/";
const char *const MARGIN_POSITIONS_PATH = "/api/counter-cache/query/margin/positions/";
const long POSITIONS_PAGE_SIZE = 99999999;

// The argument check of the per-account queries, before assert_param; then
// the account number as one path segment (see path_segment: no account
// number looks like "." or "..").
Ref check_account_no(py::handle account_no) {
    if (safe::assertions_enabled()) check(safe::present_and_nonempty(account_no), ACCOUNT_INVALID);
    return path_segment(account_no, [] { return from_utf8(ACCOUNT_INVALID); });
}

// GET gateway_url + path, params=params, headers=_headers
Ref gateway_get(PyObject *self, const Ref &path, const Ref &params) {
    Ref url = safe::add(attr(self, N.gateway_url), path);
    return http_get(url, keywords("params", params, "headers", attr(self, N._headers)));
}

Ref user_params(PyObject *self) { return keywords("userId", attr(self, N.user_id)); }

Ref positions_params(PyObject *self) {
    return keywords("userId", attr(self, N.user_id), "size", safe::integer(POSITIONS_PAGE_SIZE));
}

Ref capital_query(PyObject *self, const char *path, py::handle account_no) {
    Ref segment = check_account_no(account_no);
    check_param(self);
    Ref resp = gateway_get(self, safe::add(from_utf8(path), segment), user_params(self));
    Ref reply = safe::json_loads(reply_text(resp).get());
    return safe::item_at(reply, 0);
}

// The position dictionary of a positions reply: each record under its code,
// the later record winning. text_keys: key by str(code), else by code as sent.
Ref position_dict(const Ref &resp, bool text_keys) {
    Ref reply = safe::json_loads(reply_text(resp).get());
    Ref positions = safe::dict();
    Ref code_key = from_utf8("code");
    safe::for_each(reply, [&](const Ref &record) {
        Ref code = safe::item(record, code_key);
        if (text_keys) code = as_text(code);
        safe::set_key(positions, code, record);
    });
    return positions;
}

// A positions query: position_dict of the reply, or None after the log line
// that on_error gives for an unreadable reply (an error of the Exception
// family); KeyboardInterrupt and SystemExit pass through.
template <typename OnError>
Ref positions_query(PyObject *self, const char *path, py::handle account_no, bool text_keys, OnError on_error) {
    Ref segment = check_account_no(account_no);
    check_param(self);
    Ref resp = gateway_get(self, safe::add(from_utf8(path), segment), positions_params(self));
    return safe::catch_exception([&] { return position_dict(resp, text_keys); },
                                 [&] {
                                     PyErr_Clear();  // the reply is what on_error reports
                                     on_error(resp);
                                     return Ref::none();
                                 });
}

}  // namespace

Ref get_margin_capital(Arg self, Arg account_no) { return capital_query(self.ptr(), MARGIN_CAPITALS_PATH, account_no); }

Ref get_capital(Arg self, Arg account_no) { return capital_query(self.ptr(), CAPITALS_PATH, account_no); }

Ref get_accounts(Arg self, Arg account_no) {
    check_param(self.ptr());
    Ref resp = gateway_get(self.ptr(), from_utf8(ACCOUNTS_PATH), user_params(self.ptr()));
    if (!safe::status_ok(resp)) {
        log(self.ptr(), N.info, fill<ACCOUNTS_FAILED>(attr(resp, N.status_code)));
        return Ref::none();
    }
    // The accepted reply is read by the HTTP library's own JSON reader, so a
    // body that is not JSON fails with requests' decoding error.
    Ref reply = reply_json(resp);
    if (account_no.is_none()) return reply;
    Ref matching = safe::list();
    Ref key = from_utf8("cashAccountNo");
    safe::for_each(reply, [&](const Ref &account) {
        if (safe::equal(safe::item(account, key), account_no)) safe::append(matching, account);
    });
    return matching;
}

Ref get_margin_positions(Arg self, Arg account_no) {
    return positions_query(self.ptr(), MARGIN_POSITIONS_PATH, account_no, false, [&](const Ref &resp) {
        log(self.ptr(), N.error,
            fill<MARGIN_POSITIONS_FAILED>(attr(resp, N.status_code), reply_text(resp)));
    });
}

Ref get_positions(Arg self, Arg account_no) {
    return positions_query(self.ptr(), POSITIONS_PATH, account_no, true, [&](const Ref &resp) {
        log(self.ptr(), N.info,
            fill<POSITIONS_FAILED>(account_no, attr(resp, N.status_code), reply_text(resp)));
    });
}

}  // namespace data
}  // namespace norvane
