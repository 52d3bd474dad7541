// The quote WebSocket: the thread "quote_server" and the four handlers that
// websocket-client calls on it. Frames are decoded here into the bounded
// queues (newest at the right end) or pushed into the signal channel.
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"
#include "quote/wake.hpp"

namespace norvane {
namespace quote {

namespace {

obj steal(PyObject *o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<obj>(o);
}

obj get(py::handle o, PyObject *name) { return steal(PyObject_GetAttr(o.ptr(), name)); }

obj item(py::handle o, PyObject *key) { return steal(PyObject_GetItem(o.ptr(), key)); }

bool equal(py::handle a, PyObject *b) {
    int r = PyObject_RichCompareBool(a.ptr(), b, Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

obj call(py::handle f, std::initializer_list<PyObject *> args) {
    PyObject *tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    if (!tuple) throw py::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject *a : args) {
        Py_INCREF(a);
        PyTuple_SET_ITEM(tuple, i++, a);
    }
    PyObject *r = PyObject_Call(f.ptr(), tuple, nullptr);
    Py_DECREF(tuple);
    return steal(r);
}

// Appends [key, payload] to the queue self.<queue_name> and wakes its dispatcher.
void enqueue(py::handle self, PyObject *queue_name, py::handle key, py::handle payload) {
    obj queue = get(self, queue_name);
    PyObject *entry = PyList_New(2);
    if (!entry) throw py::error_already_set();
    Py_INCREF(key.ptr());
    PyList_SET_ITEM(entry, 0, key.ptr());
    Py_INCREF(payload.ptr());
    PyList_SET_ITEM(entry, 1, payload.ptr());
    obj guard = steal(entry);
    steal(PyObject_CallMethodObjArgs(queue.ptr(), N.append, entry, nullptr));
    notify_arrival(waker_for(queue.ptr()));
}

// Events of a connection that a later init replaced are ignored.
bool stale(py::handle self, py::handle ws) {
    PyObject *current = PyObject_GetAttr(self.ptr(), N._quote_server);
    if (!current) {
        PyErr_Clear();
        return false;
    }
    bool other = current != ws.ptr();
    Py_DECREF(current);
    if (!other) return false;
    int r = PyObject_IsInstance(ws.ptr(), N.WebSocketApp);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

void handle_binary(py::handle self, py::handle data) {
    obj md = steal(PyObject_CallObject(N.MarketData, nullptr));
    steal(PyObject_CallMethodObjArgs(md.ptr(), N.ParseFromString, data.ptr(), nullptr));
    obj type = get(md, N.type);
    if (equal(type, N.STOCK)) {
        obj stock = get(md, N.stock);
        enqueue(self, N._tick_stock_q, get(stock, N.szCode), stock);
    } else if (equal(type, N.FUTURE)) {
        obj future = get(md, N.future);
        enqueue(self, N._tick_future_q, get(future, N.code), future);
    }
}

void handle_text(py::handle self, py::handle data) {
    obj message = call(py::handle(N.json_loads), {data.ptr()});
    if (equal(item(message, N.type), N.SUB_RESPONSE)) {
        py::str text = py::str(item(message, N.topic)) + py::str(" ") + py::str(item(message, N.message));
        get(self, N._log).attr("info")(text);
    } else if (equal(item(message, N.type), N.HEARTBEAT)) {
        // keep-alive of the gateway: no answer
    } else if (equal(item(message, N.type), N.SUB_MESSAGE_KLINE)) {
        obj record = call(py::handle(N.json_loads), {item(item(message, N.body), N.body).ptr()});
        py::str key = py::str("kline(") + py::str(item(record, N.code)) + py::str(")");
        enqueue(self, N._bar_q, key, record);
    } else if (equal(item(message, N.type), N.SIGNAL)) {
        if (truthy(get(self, N._on_signal))) {
            py::module_::import("builtins").attr("print")(message);
            obj sender = attr_or_none(self, N._zmq_sender);
            if (truthy(sender)) sender.attr("send_json")(item(message, N.body));
        }
    }
}

}  // namespace

obj attr_or_none(py::handle self, PyObject *name) {
    PyObject *o = PyObject_GetAttr(self.ptr(), name);
    if (!o) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::none();
    }
    return py::reinterpret_steal<obj>(o);
}

namespace {
// The three parts of a caught error; a missing traceback is None.
py::tuple exc_info(py::error_already_set &err) {
    auto part = [](const obj &o) { return o ? o : obj(py::none()); };
    return py::make_tuple(part(err.type()), part(err.value()), part(err.trace()));
}
}  // namespace

py::str traceback_of(py::error_already_set &err) {
    obj lines = py::module_::import("traceback").attr("format_exception")(*exc_info(err));
    return py::str("").attr("join")(lines);
}

void print_traceback(py::error_already_set &err) {
    py::module_::import("traceback")
        .attr("print_exception")(*exc_info(err), py::arg("file") = py::module_::import("sys").attr("stderr"));
}

void log_traceback(py::handle self, py::error_already_set &err) {
    try {
        py::str text = traceback_of(err);
        get(self, N._log).attr("error")(text);
    } catch (py::error_already_set &failed) {
        try {
            print_traceback(err);
            print_traceback(failed);
        } catch (py::error_already_set &) {
            // nowhere left to report it
        }
    }
}

namespace {
// Runs a handler's steps inside one catch of every error: the traceback goes
// to the standard error stream and the WebSocket library never sees it.
template <typename F>
void guarded(F &&steps) {
    try {
        steps();
    } catch (py::error_already_set &err) {
        print_traceback(err);
    } catch (const std::exception &exc) {
        py::module_::import("builtins")
            .attr("print")(py::str(std::string("Traceback: ") + exc.what()),
                           py::arg("file") = py::module_::import("sys").attr("stderr"));
    }
}
}  // namespace

obj ws_run(obj self) {
    obj server = attr_or_none(self, N._quote_server);
    py_assert(!server.is_none(), MSG_NO_SERVER);
    server.attr("run_forever")();
    return py::none();
}

obj on_ws_open(obj self, obj ws) {
    guarded([&] {
        if (stale(self, ws)) return;
        py::setattr(self, "_ready", py::bool_(true));
        obj cb = get(self, N._on_quote_connected);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr()});
    });
    return py::none();
}

obj on_ws_data(obj self, obj ws, obj data, obj data_type, obj /*flag*/) {
    guarded([&] {
        if (stale(self, ws)) return;
        if (equal(data_type, N.one))
            handle_text(self, data);
        else if (equal(data_type, N.two))
            handle_binary(self, data);
    });
    return py::none();
}

obj on_ws_close(obj self, obj ws, obj status_code, obj msg) {
    bool current = true;
    guarded([&] {
        if (stale(self, ws)) {
            current = false;
            return;
        }
        py::str text = py::str(MSG_CLOSED) + py::str(status_code) + py::str("] ") + py::str(msg);
        get(self, N._log).attr("info")(text);
        obj cb = get(self, N._on_quote_disconnected);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr()});
    });
    // The connection is gone whatever the steps above did.
    if (current) guarded([&] { py::setattr(self, "_ready", py::bool_(false)); });
    return py::none();
}

obj on_ws_error(obj self, obj ws, obj error) {
    guarded([&] {
        if (stale(self, ws)) return;
        get(self, N._log).attr("error")(py::str(MSG_WS_ERROR) + py::str(error));
        obj cb = get(self, N._on_error);
        if (truthy(cb)) call(cb, {get(self, N._ctx).ptr(), error.ptr()});
    });
    return py::none();
}

}  // namespace quote
}  // namespace norvane
