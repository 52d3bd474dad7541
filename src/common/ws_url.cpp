#include "common/ws_url.hpp"

#include "common/exit_safe.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"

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

Ref client_websocket_app(PyObject *client, PyObject *url) {
    const CommonNames &n = common_names();
    return call_with(websocket_app_class(), tuple(url),
                     keywords("on_open", attr(client, n._on_ws_open), "on_error", attr(client, n._on_ws_error),
                              "on_close", attr(client, n._on_ws_close), "on_data", attr(client, n._on_ws_data)));
}

namespace {
// The clients of this module that made a WebSocket app: a
// weakref.WeakValueDictionary keyed by id(client) (clients need not be
// hashable), with the name of their app attribute and their reset.
PyObject *g_forkable = nullptr;
PyObject *g_app_name = nullptr;
void (*g_reset)(PyObject *) = nullptr;

// os.register_at_fork(after_in_child=...): runs in the child, on its only
// thread. A failure for one client is reported as unraisable and the others
// go on.
PyObject *disconnect_in_child(PyObject *, PyObject *) {
    PyObject *clients = PyObject_CallMethod(g_forkable, "values", nullptr);
    PyObject *listed = clients ? PySequence_List(clients) : nullptr;
    Py_XDECREF(clients);
    if (!listed) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed); ++i) {
        PyObject *client = PyList_GET_ITEM(listed, i);
        try {
            if (PyObject_SetAttr(client, g_app_name, Py_None) < 0 ||
                PyObject_SetAttrString(client, "_ready", Py_False) < 0)
                throw PyError();
            if (g_reset) g_reset(client);
        } catch (PyError &) {
            PyErr_WriteUnraisable(client);
        }
    }
    Py_DECREF(listed);
    Py_RETURN_NONE;
}
}  // namespace

void start_disconnected_after_fork(PyObject *client, PyObject *app_name, void (*reset)(PyObject *client)) {
    if (!g_forkable) {
        Ref clients = call(module_attr(Ref::steal(PyImport_ImportModule("weakref")).get(), "WeakValueDictionary"));
        Ref hook = Ref::steal(PyCFunction_NewEx(
            method_def("_disconnect_in_child", disconnect_in_child, METH_NOARGS, nullptr, nullptr), nullptr, nullptr));
        Ref os = Ref::steal(PyImport_ImportModule("os"));
        call_with(module_attr(os.get(), "register_at_fork"), tuple(), keywords("after_in_child", hook));
        Py_INCREF(app_name);
        g_app_name = app_name;
        g_forkable = clients.release();
    }
    g_reset = reset;
    Ref key = Ref::steal(PyLong_FromVoidPtr(client));
    if (PyObject_SetItem(g_forkable, key.get(), client) < 0) throw PyError();
}

}  // namespace safe
}  // namespace norvane
