/*
 * Prepares a client's headers and posts its login as JSON. The headers from install_headers are
 * meant to be passed on to post_login, which sends them and can read the MAC address from them.
 */
#include "common/login.hpp"

#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/exit_safe.hpp"
#include "common/terminal.hpp"

namespace norvane {

safe::Ref install_headers(py::handle self, py::handle config_get) {
    using safe::Ref;
    // A fresh object is identical to nothing in the configuration, so the identity test below
    // tells an absent key from one stored as None.
    Ref missing = safe::call(safe::module_attr(modules().builtins, "object"));
    Ref headers = safe::call(config_get, safe::from_utf8("headers"), missing);
    if (headers.get() == missing.get()) headers = default_headers(self);
    safe::set_attr(self, common_names()._headers, headers);
    // Writes into the configuration's own object when it supplied the headers, so the change shows
    // there too.
    safe::set_key(headers, safe::from_utf8("Content-Type"), safe::from_utf8("application/json"));
    return headers;
}

safe::Ref post_login(py::handle gateway_url, py::handle username, py::handle password, py::handle headers,
                     bool with_mac) {
    using safe::Ref;
    Ref url = safe::add(gateway_url, safe::from_utf8("/api/user/token/"));
    Ref body = safe::dict();
    safe::set_item(body, "userName", username);
    safe::set_item(body, "password", password);
    // When a headers dict has no "mac", get returns None and the body carries null.
    if (with_mac) safe::set_item(body, "macAddress", safe::call_method(headers, common_names().get, safe::from_utf8("mac")));
    Ref text = safe::call(safe::module_attr(modules().json, "dumps"), body);
    return safe::http_request("post", url.get(), safe::keywords("headers", headers, "data", text));
}

}  // namespace norvane
