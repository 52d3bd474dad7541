#include "data/csv_files.hpp"

#include "common/net.hpp"

namespace norvane {
namespace data {

namespace {
bool is_http(const Ref &url) {
    Ref parts = call(safe::import_attr("urllib.parse", "urlsplit"), url);
    Ref scheme = call_method(attr(parts, NV_NAME(scheme)), NV_NAME(lower));
    return safe::equal(scheme, from_utf8("http")) || safe::equal(scheme, from_utf8("https"));
}

// resp.headers.get("Content-Encoding") and resp.read(); the response is
// closed whatever happens.
Ref read_body(const Ref &resp, Ref &encoding) {
    Ref content;
    try {
        encoding = call_method(attr(resp, NV_NAME(headers)), NV_NAME(get), from_utf8("Content-Encoding"));
        content = call_method(resp, NV_NAME(read));
    } catch (PyError &) {
        // close() runs with the read's error kept aside, then the read's
        // error goes on (a failing close replaces it, as in Python).
        PyObject *t, *v, *b;
        PyErr_Fetch(&t, &v, &b);
        PyObject *r = PyObject_CallMethodObjArgs(resp.get(), NV_NAME(close), nullptr);
        if (!r) {
            Py_XDECREF(t);
            Py_XDECREF(v);
            Py_XDECREF(b);
            throw;
        }
        Py_DECREF(r);
        PyErr_Restore(t, v, b);
        throw;
    }
    call_method(resp, NV_NAME(close));
    return content;
}
}  // namespace

Ref read_csv_url(const Ref &url, Ref kwargs) {
    Ref read_csv = safe::import_attr("pandas", "read_csv");
    if (!is_http(url)) return call_with(read_csv, safe::tuple(url), kwargs);

    Ref request = call(safe::import_attr("urllib.request", "Request"), url);
    Ref resp = call_with(safe::import_attr("urllib.request", "urlopen"), safe::tuple(request),
                         keywords("timeout", safe::network_timeout("bulk_read")));
    Ref encoding;
    Ref content = read_body(resp, encoding);
    if (safe::equal(encoding, from_utf8("gzip")))
        safe::set_item(kwargs, "compression", keywords("method", from_utf8("gzip")));
    return call_with(read_csv, safe::tuple(call(safe::import_attr("io", "BytesIO"), content)), kwargs);
}

}  // namespace data
}  // namespace norvane
