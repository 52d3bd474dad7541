// The bounded WebSocketApp (net.hpp): websocket.WebSocketApp whose
// connections give up after the websocket time-out to connect and complete
// their handshake.
#include "common/exit_safe.hpp"
#include "common/net_parts.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"

#include <utility>

namespace norvane {
namespace net {

using safe::PyError;
using safe::Ref;

namespace {
PyObject *g_app_class = nullptr;  // the bounded WebSocketApp

// The connect of one WebSocket made by a bounded app's run_forever: the
// class's connect with the websocket time-out added when the socket has none
// (no default time-out set), taken off again once the connection is open. It
// removes itself from the instance first, so the instance keeps no reference
// to itself.
PyObject *bounded_connect(PyObject *ws, PyObject *args, PyObject *kwargs) {
    try {
        if (PyObject_DelAttrString(ws, "connect") < 0) throw PyError();
        bool unset = Ref::steal(PyObject_CallMethod(ws, "gettimeout", nullptr)).is_none();
        Ref options = Ref::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
        int given = PyDict_Contains(options.get(), safe::from_utf8("timeout").get());
        if (given < 0) throw PyError();
        bool added = unset && !given;
        if (added) safe::set_item(options, "timeout", safe::network_timeout("websocket"));
        Ref connected = safe::call_with(get(ws, "connect").get(), args, options.get());
        // The time-out we added ends with the handshake. Kept, it would make the
        // socket poll before each of its reads (three a frame), which costs the
        // quote stream about a tenth of its throughput, while the app's own loop
        // waits between frames without a bound anyway.
        if (added) Ref::steal(PyObject_CallMethod(ws, "settimeout", "O", Py_None));
        return connected.release();
    } catch (PyError &) {
        return nullptr;
    }
}

// connect of one socket (made once; each function made from it holds its socket).
PyMethodDef *bounded_connect_def() {
    static PyMethodDef *def = method_def("connect", c_function(&bounded_connect), METH_VARARGS | METH_KEYWORDS,
                                         "($self, url, /, **options)", nullptr);
    return def;
}

// __setattr__ of the bounded app: each WebSocket that run_forever puts in
// "sock" gets the bounded connect before it connects.
PyObject *bounded_app_setattr(PyObject *self, PyObject *args) {
    PyObject *name, *value;
    if (!PyArg_ParseTuple(args, "OO:__setattr__", &name, &value)) return nullptr;
    try {
        if (value != Py_None && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "sock") == 0) {
            Ref connect = Ref::steal(PyCFunction_NewEx(bounded_connect_def(), value, nullptr));
            if (PyObject_SetAttrString(value, "connect", connect.get()) < 0) throw PyError();
        }
        if (PyObject_GenericSetAttr(self, name, value) < 0) throw PyError();
        Py_RETURN_NONE;
    } catch (PyError &) {
        return nullptr;
    }
}
}  // namespace

void make_app_class() {
    py::object cls = make_class("norvane", "BoundedWebSocketApp",
                                py::make_tuple(py::module_::import("websocket").attr("WebSocketApp")));
    def_raw_method(cls, "__setattr__", &bounded_app_setattr, METH_VARARGS, "($self, name, value, /)", nullptr);
    g_app_class = keep(std::move(cls));
}

}  // namespace net

namespace safe {
Ref websocket_app_class() { return Ref::borrow(net::g_app_class); }
}  // namespace safe
}  // namespace norvane
