#include "common/ws_url.hpp"

#include "common/pycache.hpp"

namespace norvane {

py::str gateway_ws_url(py::handle gateway_url, py::handle token) {
    py::object parsed = module_attr(modules().urllib3_util, "parse_url")(gateway_url);
    py::object scheme = parsed.attr("scheme");
    std::string s = scheme.is_none() ? std::string("http") : py::str(scheme).attr("lower")().cast<std::string>();
    std::string url = (s == "https" || s == "wss") ? "wss" : "ws";
    url += "://";
    url += py::str(parsed.attr("host")).cast<std::string>();
    py::object port = parsed.attr("port");
    if (!port.is_none()) {
        url += ":";
        url += py::str(port).cast<std::string>();
    }
    url += "/ws?channel=sdk&token=";
    url += py::str(token).cast<std::string>();
    return py::str(url);
}

}  // namespace norvane
