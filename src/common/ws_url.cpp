#include "common/ws_url.hpp"

#include "common/exit_safe.hpp"
#include "common/pycache.hpp"

namespace norvane {
namespace safe {

// Runs on client threads (a client that starts again from a callback), and
// parse_url is Python code: references held as Refs (exit_safe.hpp).
Ref gateway_ws_url(PyObject *gateway_url, PyObject *token) {
    Ref parsed = call(module_attr(modules().urllib3_util, "parse_url"), gateway_url);
    Ref scheme = Ref::steal(PyObject_GetAttrString(parsed.get(), "scheme"));
    bool secure = false;
    if (!scheme.is_none()) {
        Ref lower = Ref::steal(PyObject_CallMethod(str(scheme).get(), "lower", nullptr));
        secure = PyUnicode_CompareWithASCIIString(lower.get(), "https") == 0 ||
                 PyUnicode_CompareWithASCIIString(lower.get(), "wss") == 0;
    }
    Ref url = concat(from_utf8(secure ? "wss://" : "ws://"), str(Ref::steal(PyObject_GetAttrString(parsed.get(), "host"))));
    Ref port = Ref::steal(PyObject_GetAttrString(parsed.get(), "port"));
    if (!port.is_none()) url = concat(url, from_utf8(":"), str(port));
    return concat(url, from_utf8("/ws?channel=sdk&token="), str(token));
}

Ref client_ws_url(PyObject *client) {
    const CommonNames &n = common_names();
    Ref gateway_url = attr(client, n._gateway_url), token = attr(client, n._token);
    return gateway_ws_url(gateway_url.get(), token.get());
}

}  // namespace safe
}  // namespace norvane
