// Decoding of the messages of the quote WebSocket, on the thread
// "quote_server": a binary message is one MarketData, queued as a stock or
// futures snapshot; a text message is JSON whose "type" names its kind. This
// is the hot path of every quote; it holds its references by hand
// (common/exit_safe.hpp).
#include "quote/operations.hpp"
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

int stale_event(PyObject *self, PyObject *ws) {
    PyObject *current = PyObject_GetAttr(self, N._quote_server);
    if (!current) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        return 0;
    }
    bool other = current != ws;
    safe::raw_decref(current);
    if (!other) return 0;
    return PyObject_IsInstance(ws, O.WebSocketApp);
}

namespace {

// Appends [key, payload] to the queue self.<queue_name> and wakes its
// dispatcher; -1 with an error pending.
int enqueue(PyObject *self, const Origin &from, PyObject *queue_name, PyObject *key, PyObject *payload) {
    PyObject *queue = PyObject_GetAttr(self, queue_name);
    if (!queue) return -1;
    PyObject *entry = PyList_New(2);
    if (!entry) {
        safe::raw_decref(queue);
        return -1;
    }
    safe::raw_incref(key);
    PyList_SET_ITEM(entry, 0, key);
    safe::raw_incref(payload);
    PyList_SET_ITEM(entry, 1, payload);
    PyObject *r = PyObject_CallMethodObjArgs(queue, N.append, entry, nullptr);
    safe::raw_decref(entry);
    if (r) {
        safe::raw_decref(r);
        notify_arrival(waker_for(queue), from);
    }
    safe::raw_decref(queue);
    return r ? 0 : -1;
}

int handle_binary(PyObject *self, PyObject *ws, PyObject *data) {
    PyObject *md = PyObject_CallObject(O.MarketData, nullptr);
    if (!md) return -1;
    int rc = -1;
    PyObject *parsed = PyObject_CallMethodObjArgs(md, N.ParseFromString, data, nullptr);
    PyObject *type = parsed ? PyObject_GetAttr(md, N.type) : nullptr;
    safe::raw_xdecref(parsed);
    if (type) {
        int stock = safe::same_or_equal(type, O.STOCK);
        int future = stock == 0 ? safe::same_or_equal(type, O.FUTURE) : 0;
        if (stock < 0 || future < 0) {
            rc = -1;
        } else if (stock || future) {
            PyObject *snapshot = PyObject_GetAttr(md, stock ? N.stock : N.future);
            PyObject *key = snapshot ? PyObject_GetAttr(snapshot, stock ? N.szCode : N.code) : nullptr;
            Origin from{ws, PyBytes_Check(data) ? PyBytes_GET_SIZE(data) : 0};
            rc = key ? enqueue(self, from, stock ? N._tick_stock_q : N._tick_future_q, key, snapshot) : -1;
            safe::raw_xdecref(key);
            safe::raw_xdecref(snapshot);
        } else {
            rc = 0;  // a MarketData of any other type is dropped
        }
        safe::raw_decref(type);
    }
    safe::raw_decref(md);
    return rc;
}

// message["type"] == kind, read afresh for each comparison.
int type_is(PyObject *message, PyObject *kind) {
    PyObject *type = PyObject_GetItem(message, N.type);
    if (!type) return -1;
    int r = safe::same_or_equal(type, kind);
    safe::raw_decref(type);
    return r;
}

int handle_sub_response(PyObject *self, PyObject *message) {
    PyObject *text = nullptr;
    PyObject *topic = PyObject_GetItem(message, N.topic);
    if (topic) {
        PyObject *msg = PyObject_GetItem(message, N.message);
        if (msg) {
            text = PyUnicode_FromFormat("%S %S", topic, msg);
            safe::raw_decref(msg);
        }
        safe::raw_decref(topic);
    }
    if (!text) return -1;
    PyObject *log = PyObject_GetAttr(self, N._log);
    PyObject *r = log ? PyObject_CallMethod(log, "info", "O", text) : nullptr;
    safe::raw_xdecref(log);
    safe::raw_decref(text);
    safe::raw_xdecref(r);
    return r ? 0 : -1;
}

int handle_kline(PyObject *self, PyObject *message) {
    PyObject *body = PyObject_GetItem(message, N.body);
    PyObject *inner = body ? PyObject_GetItem(body, N.body) : nullptr;
    safe::raw_xdecref(body);
    if (!inner) return -1;
    PyObject *record = json_frame(inner);
    safe::raw_decref(inner);
    if (!record) return -1;
    int rc = -1;
    PyObject *code = PyObject_GetItem(record, N.code);
    if (code) {
        PyObject *key = PyUnicode_FromFormat("kline(%S)", code);
        if (key) {
            rc = enqueue(self, Origin{nullptr, 0}, N._bar_q, key, record);
            safe::raw_decref(key);
        }
        safe::raw_decref(code);
    }
    safe::raw_decref(record);
    return rc;
}

// Logs at WARNING that the signal of message was dropped; -1 with an error pending.
int log_dropped_signal(PyObject *self, PyObject *message, PyObject *body) {
    PyObject *topic = PyObject_GetItem(message, N.topic);
    if (!topic) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
        PyErr_Clear();
        topic = Py_None;
        safe::raw_incref(topic);
    }
    PyObject *text = PyUnicode_FromFormat("%s%S %S", MSG_SIGNAL_DROPPED, topic, body);
    safe::raw_decref(topic);
    if (!text) return -1;
    PyObject *log = PyObject_GetAttr(self, N._log);
    PyObject *r = log ? PyObject_CallMethod(log, "warning", "O", text) : nullptr;
    safe::raw_xdecref(log);
    safe::raw_decref(text);
    safe::raw_xdecref(r);
    return r ? 0 : -1;
}

// Pushes body into the signal channel without waiting: while the signal thread
// is busy in a slow callback the channel fills up, and this thread must go on
// reading quotes, so a signal that does not fit is dropped and logged.
int push_signal(PyObject *self, PyObject *sender, PyObject *message, PyObject *body) {
    PyObject *r = PyObject_CallMethod(sender, "send_json", "OO", body, O.NOBLOCK);
    if (r) {
        safe::raw_decref(r);
        return 0;
    }
    if (!PyErr_ExceptionMatches(O.Again)) return -1;
    PyErr_Clear();
    return log_dropped_signal(self, message, body);
}

// Only while a signal callback is set: print the whole message, then push its
// body into the signal channel.
int handle_signal(PyObject *self, PyObject *message) {
    PyObject *cb = PyObject_GetAttr(self, N._on_signal);
    if (!cb) return -1;
    int set = PyObject_IsTrue(cb);
    safe::raw_decref(cb);
    if (set <= 0) return set;
    PyObject *builtins = PyEval_GetBuiltins();                                   // borrowed
    PyObject *print = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;  // borrowed
    if (!print) {
        PyErr_SetString(PyExc_RuntimeError, "print is not available");
        return -1;
    }
    // Held for the call: a replaced print may replace builtins.print while it
    // runs, and would otherwise be freed in the middle of its own call.
    safe::raw_incref(print);
    PyObject *printed = PyObject_CallFunctionObjArgs(print, message, nullptr);
    safe::raw_decref(print);
    if (!printed) return -1;
    safe::raw_decref(printed);
    PyObject *sender = safe::attr_or_none(self, N._zmq_sender);
    if (!sender) return -1;
    int rc = 0;
    int has = PyObject_IsTrue(sender);
    if (has < 0) {
        rc = -1;
    } else if (has) {
        PyObject *body = PyObject_GetItem(message, N.body);
        rc = body ? push_signal(self, sender, message, body) : -1;
        safe::raw_xdecref(body);
    }
    safe::raw_decref(sender);
    return rc;
}

int handle_text(PyObject *self, PyObject *data) {
    PyObject *message = json_frame(data);
    if (!message) return -1;
    int rc, is;
    if ((is = type_is(message, N.SUB_RESPONSE)) != 0)
        rc = is < 0 ? -1 : handle_sub_response(self, message);
    else if ((is = type_is(message, N.HEARTBEAT)) != 0)
        rc = is < 0 ? -1 : 0;  // the gateway's keep-alive: no answer
    else if ((is = type_is(message, N.SUB_MESSAGE_KLINE)) != 0)
        rc = is < 0 ? -1 : handle_kline(self, message);
    else if ((is = type_is(message, N.SIGNAL)) != 0)
        rc = is < 0 ? -1 : handle_signal(self, message);
    else
        rc = 0;  // any other kind is not ours
    safe::raw_decref(message);
    return rc;
}

// _on_ws_data(self, ws, data, data_type, flag): one complete message.
safe::Ref on_ws_data(Arg self, Arg ws_, Arg data_, Arg data_type_, Arg /*flag*/) {
    PyObject *ws = ws_.ptr(), *data = data_.ptr(), *data_type = data_type_.ptr();
    // Every failure is printed with its traceback; the library never sees it.
    int rc = stale_event(self.ptr(), ws);
    if (rc == 0) {
        int text = safe::same_or_equal(data_type, O.one);
        int binary = text == 0 ? safe::same_or_equal(data_type, O.two) : 0;
        if (text < 0 || binary < 0)
            rc = -1;
        else if (text)
            rc = handle_text(self.ptr(), data);
        else if (binary)
            rc = handle_binary(self.ptr(), ws, data);
    }
    if (rc < 0) safe::print_pending("QuoteApi._on_ws_data");
    return safe::Ref::none();
}

}  // namespace

void def_on_ws_data(py::handle cls) {
    def_op<&on_ws_data, ops::ON_WS_DATA>(cls);
}

}  // namespace quote
}  // namespace norvane
