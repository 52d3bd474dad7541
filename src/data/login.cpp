// DataApi construction, configuration and the gateway login.
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

// Each attribute in the list starts as None, so a read before init finds the name instead of
// raising AttributeError, and get_data_url can take None as the sign for its default.
Ref ctor(Arg self) {
    for (PyObject *name : {N.gateway_url, N.strategy_url, N.username, N.password, N.user_id, N.token, N.data_url})
        safe::set_attr(self, name, Py_None);
    safe::set_attr(self, N.log, safe::get_logger("data"));
    return Ref::none();
}

// Only config's get is used. With a plain dict an absent key gives None, which overwrites the
// earlier value.
Ref init(Arg self, Arg config, Arg log_level) {
    Ref get = attr(config, N.get);
    safe::set_attr(self, N.data_url, call(get, from_utf8("data_url")));
    safe::set_attr(self, N.strategy_url, call(get, from_utf8("strategy_url")));
    safe::set_attr(self, N.gateway_url, call(get, from_utf8("gateway_url")));
    safe::set_attr(self, N.username, call(get, from_utf8("username")));
    safe::set_attr(self, N.password, call(get, from_utf8("password")));

    // A present "headers" key is installed as it comes, even None; the
    // default set (with its host-name lookups) is built only when it is absent.
    install_headers(self, get.get());

    // None, 0 and an empty string all count as no level and give WARNING.
    Ref level = safe::is_true(log_level) ? Ref::borrow(log_level.ptr()) : safe::module_attr(modules().logging, "WARNING");
    call_method(attr(self, N.log), N.setLevel, level);

    // The login comes last, since do_login reads the addresses, credentials and headers stored
    // above.
    call_method(self, N.do_login);
    return Ref::none();
}

Ref do_login(Arg self) {
    Ref gateway_url = attr(self, N.gateway_url);
    Ref headers = attr(self, N._headers);
    Ref username = attr(self, N.username);
    Ref password = attr(self, N.password);
    Ref resp = post_login(gateway_url.get(), username.get(), password.get(), headers.get(), true);
    // The status is tested only while assertions are enabled, as with a Python assert statement.
    if (safe::assertions_enabled() && !safe::status_ok(resp)) {
        Ref reply = reply_json(resp);
        fail(PyExc_AssertionError, fill<LOGIN_FAILED>(reply));
    }
    Ref reply = safe::json_loads(reply_text(resp).get());
    safe::set_attr(self, N.token, safe::item(reply, from_utf8("token")));
    safe::set_attr(self, N.user_id, safe::item(reply, from_utf8("userId")));
    // Read again, so the two keys go into the headers object that self holds after the request; it
    // is changed in place.
    headers = attr(self, N._headers);
    safe::set_key(headers, from_utf8("userId"), attr(self, N.user_id));
    safe::set_key(headers, from_utf8("token"), attr(self, N.token));
    return reply;
}

Ref assert_param(Arg self) {
    if (!safe::assertions_enabled()) return Ref::none();  // "python -O": nothing is tested
    check(safe::present_and_nonempty(attr(self, N.token)), NO_TOKEN);
    check(safe::present_and_nonempty(attr(self, N.user_id)), NO_USER_ID);
    return Ref::none();
}

// An empty address is not None and is returned unchanged.
Ref get_data_url(Arg self) {
    Ref url = attr(self, N.data_url);
    if (url.is_none()) return from_utf8(DEFAULT_DATA_URL);
    return url;
}

}  // namespace data
}  // namespace norvane
