#include "common/http.hpp"

#include <string>

#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace norvane {
namespace {

// HTTPAdapter.request_url, except that a path starting with "//" is sent as
// written. A proxied request (the whole URL as target) is left as requests
// builds it.
py::object exact_request_url(py::object self, py::object request, py::object proxies) {
    py::object url = import_attr("requests.adapters", "HTTPAdapter").attr("request_url")(self, request, proxies);
    py::str path = request.attr("path_url");
    if (path.attr("startswith")("//").cast<bool>() &&
        url.equal(py::str("/") + path.attr("lstrip")("/")))
        return std::move(path);
    return url;
}

py::object build_adapter_class() {
    py::object cls = make_class("norvane", "_ExactPathAdapter",
                                py::make_tuple(import_attr("requests.adapters", "HTTPAdapter")));
    def_method(cls, "request_url", &exact_request_url, "($self, /, request, proxies)", nullptr,
               py::arg("request"), py::arg("proxies"));
    return cls;
}

py::handle adapter_class() {
    // Leaked on purpose: lives as long as the process. Two threads that get
    // here at once may each build one; either serves.
    static PyObject *cls = nullptr;
    if (!cls) cls = build_adapter_class().release().ptr();
    return cls;
}

// with requests.Session() as session: mount the adapter; session.request(method, url, **kwargs)
py::object send_exact(const std::string &method, py::object url, py::kwargs kwargs) {
    py::object session = import_attr("requests", "Session")();
    py::object adapter = adapter_class()();
    session.attr("mount")("http://", adapter);
    session.attr("mount")("https://", adapter);
    py::object resp;
    try {
        resp = session.attr("request")(method, url, **kwargs);
    } catch (py::error_already_set &) {
        session.attr("close")();
        throw;
    }
    session.attr("close")();
    return resp;
}

}  // namespace

bool path_starts_with_double_slash(py::handle url) {
    if (!PyUnicode_Check(url.ptr())) return false;
    std::string text = py::str(url).cast<std::string>();
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos) return false;
    std::size_t path = text.find_first_of("/?#", scheme_end + 3);
    return path != std::string::npos && text.compare(path, 2, "//") == 0;
}

py::object requests_function(const char *method, py::handle url) {
    if (!path_starts_with_double_slash(url)) return import_attr("requests", method);
    std::string name = method;
    return py::cpp_function([name](py::object u, py::kwargs kwargs) { return send_exact(name, u, kwargs); },
                            py::name(method), py::arg("url"));
}

}  // namespace norvane
