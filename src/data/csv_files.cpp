/*
 * Turns a CSV location into a pandas frame: an http or https body is downloaded whole and its
 * response closed before read_csv parses it from memory, while other locations skip the download.
 */
#include "data/data.hpp"

namespace norvane {
namespace data {

namespace {
bool is_http(const Ref &url) {
    // A plain path such as "/tmp/a.csv" splits to an empty scheme, so it counts as not http.
    Ref parts = call(safe::module_attr(O.urllib_parse, "urlsplit"), url);
    Ref scheme = call_method(attr(parts, N.scheme), N.lower);
    return safe::equal(scheme, from_utf8("http")) || safe::equal(scheme, from_utf8("https"));
}

// resp.headers.get("Content-Encoding") and resp.read(); the response is
// closed whatever happens.
Ref read_body(const Ref &resp, Ref &encoding) {
    return safe::with_cleanup(
        [&] {
            // Read inside the guarded step, so a failing header lookup still closes the response.
            encoding = call_method(attr(resp, N.headers), N.get, from_utf8("Content-Encoding"));
            return call_method(resp, N.read);
        },
        [&] { call_method(resp, N.close); });
}
}  // namespace

Ref read_csv_url(const Ref &url, Ref kwargs) {
    Ref read_csv = safe::module_attr(O.pandas, "read_csv");
    if (!is_http(url)) return call_with(read_csv, safe::tuple(url), kwargs);

    Ref request = call(safe::module_attr(O.urllib_request, "Request"), url);
    Ref resp = safe::open_url(request, safe::network_timeout("bulk_read"));
    Ref encoding;
    Ref content = read_body(resp, encoding);
    // urllib leaves the body compressed and pandas infers compression from names, which a BytesIO
    // lacks, so it must be told; this replaces any "compression" already in kwargs.
    if (safe::equal(encoding, from_utf8("gzip")))
        safe::set_item(kwargs, "compression", keywords("method", from_utf8("gzip")));
    return call_with(read_csv, safe::tuple(call(safe::module_attr(O.io, "BytesIO"), content)), kwargs);
}

}  // namespace data
}  // namespace norvane
