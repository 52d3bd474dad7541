// Publication of a named signal through the gateway, which passes it on to
// every subscriber of "signal:<name>".
#include "data/data.hpp"

namespace norvane {
namespace data {
using namespace text;

namespace {
const char *const SIGNAL_PATH = "/api/websocket/signal/";
}  // namespace

Ref post_signal(Arg self, Arg signal_name, Arg signal_data, Arg algo_header) {
    if (safe::assertions_enabled()) {
        check(safe::present_and_nonempty(signal_name), NO_SIGNAL_NAME);
        check(safe::present_and_nonempty(signal_data), NO_SIGNAL_DATA);
    }
    check_param(self.ptr());
    Ref url = safe::add(attr(self, N.gateway_url), from_utf8(SIGNAL_PATH));
    Ref body = safe::json_dumps(signal_data.ptr());

    Ref header = Ref::borrow(algo_header.ptr());
    if (!safe::is_true(algo_header)) header = keywords("type", from_utf8("algo"));
    // The header and the data travel as JSON texts inside the JSON object.
    Ref publication = safe::dict();
    safe::set_item(publication, "topic", safe::add(from_utf8("signal:"), as_text(signal_name)));
    safe::set_item(publication, "type", from_utf8("signal"));
    safe::set_item(publication, "header", safe::json_dumps(header.get()));
    safe::set_item(publication, "body", body);
    Ref text = safe::json_dumps(publication.get());

    log(self.ptr(), N.info, text);
    Ref resp = http_post(url, keywords("headers", attr(self, N._headers), "data", text));
    return Ref::borrow(safe::status_ok(resp) ? Py_True : Py_False);
}

}  // namespace data
}  // namespace norvane
