#include "data/csv_files.hpp"

#include "common/net.hpp"
#include "common/pyutil.hpp"

namespace norvane {
namespace data {

namespace {
bool is_http(py::handle url) {
    py::object scheme = import_attr("urllib.parse", "urlsplit")(url).attr("scheme").attr("lower")();
    return scheme.equal(py::str("http")) || scheme.equal(py::str("https"));
}
}  // namespace

py::object read_csv_url(py::object url, py::dict kwargs) {
    py::object read_csv = import_attr("pandas", "read_csv");
    if (!is_http(url)) return read_csv(url, **kwargs);

    py::object request = import_attr("urllib.request", "Request")(url);
    py::object resp = import_attr("urllib.request", "urlopen")(request, py::arg("timeout") = network_timeout("bulk_read"));
    py::object encoding, content;
    try {
        encoding = resp.attr("headers").attr("get")("Content-Encoding");
        content = resp.attr("read")();
    } catch (py::error_already_set &) {
        resp.attr("close")();
        throw;
    }
    resp.attr("close")();
    if (encoding.equal(py::str("gzip"))) {
        py::dict method;
        method["method"] = "gzip";
        kwargs["compression"] = method;
    }
    return read_csv(import_attr("io", "BytesIO")(content), **kwargs);
}

}  // namespace data
}  // namespace norvane
