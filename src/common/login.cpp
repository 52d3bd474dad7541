#include "common/login.hpp"

#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/pyutil.hpp"
#include "common/terminal.hpp"

namespace norvane {

py::object install_headers(py::object self, py::object config_get) {
    py::object missing = module_attr(modules().builtins, "object")();
    py::object headers = config_get("headers", missing);
    if (headers.is(missing)) headers = default_headers(self);
    py::setattr(self, "_headers", headers);
    headers[py::str("Content-Type")] = py::str("application/json");
    return headers;
}

py::object post_login(py::object gateway_url, py::object username, py::object password, py::object headers,
                      bool with_mac) {
    py::object url = gateway_url + py::str("/api/user/token/");
    py::dict body;
    body["userName"] = username;
    body["password"] = password;
    if (with_mac) body["macAddress"] = headers.attr("get")("mac");
    py::object text = json_dumps(body);
    return http_post(url, py::arg("headers") = headers, py::arg("data") = text);
}

}  // namespace norvane
