// The dispatcher threads: three drain the bounded queues into the tick and
// bar callbacks, newest entry first; "signal_dispatcher" receives signals from
// the in-process channel and calls the signal callback.
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"
#include "quote/wake.hpp"

namespace norvane {
namespace quote {

namespace {

// Calls self.<name>(ctx, arg) when that attribute is set; false when it is not.
// Attribute and context are read afresh at every event.
bool call_if_set(PyObject *self, PyObject *name, PyObject *arg) {
    PyObject *cb = PyObject_GetAttr(self, name);
    if (!cb) throw py::error_already_set();
    int set = PyObject_IsTrue(cb);
    if (set <= 0) {
        Py_DECREF(cb);
        if (set < 0) throw py::error_already_set();
        return false;
    }
    PyObject *ctx = PyObject_GetAttr(self, N._ctx);
    if (!ctx) {
        Py_DECREF(cb);
        throw py::error_already_set();
    }
    PyObject *r = PyObject_CallFunctionObjArgs(cb, ctx, arg, nullptr);
    Py_DECREF(ctx);
    Py_DECREF(cb);
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    return true;
}

struct Route {
    PyObject *const *queue;   // attribute name of the queue
    PyObject *const *first;   // first callback attribute
    PyObject *const *second;  // second callback attribute, or null
    double idle;              // longest wait of an empty queue, in seconds
    bool bar;                 // payload is a kline record, handed on as BarData
};

// One pass: pop the newest entry and hand it to the callbacks. Returns false,
// having waited, when the queue was empty. Only the pop's own IndexError means
// "empty"; a callback's IndexError is a callback failure like any other.
bool dispatch_one(PyObject *self, const Route &route) {
    PyObject *queue = PyObject_GetAttr(self, *route.queue);
    if (!queue) throw py::error_already_set();
    obj queue_ref = py::reinterpret_steal<obj>(queue);
    Waker *waker = waker_for(queue);
    std::uint64_t seen = arrivals(waker);
    PyObject *entry = PyObject_CallMethodObjArgs(queue, N.pop, nullptr);
    if (!entry) {
        if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw py::error_already_set();
        PyErr_Clear();
        wait_for_arrival(waker, seen, route.idle);
        return false;
    }
    obj entry_ref = py::reinterpret_steal<obj>(entry);
    PyObject *payload = PySequence_GetItem(entry, 1);
    if (!payload) throw py::error_already_set();
    obj payload_ref = py::reinterpret_steal<obj>(payload);
    if (route.bar) {
        // A BarData is made only for a callback that will receive it.
        PyObject *cb = PyObject_GetAttr(self, *route.first);
        if (!cb) throw py::error_already_set();
        obj cb_ref = py::reinterpret_steal<obj>(cb);
        if (!truthy(cb_ref)) return true;
        obj bar = import_attr("norvane.model", "BarData")(payload_ref);
        call_if_set(self, *route.first, bar.ptr());
        return true;
    }
    call_if_set(self, *route.first, payload);
    if (route.second) call_if_set(self, *route.second, payload);
    return true;
}

[[noreturn]] void dispatch_forever(obj self, const Route &route) {
    for (;;) {
        try {
            dispatch_one(self.ptr(), route);
        } catch (py::error_already_set &err) {
            log_traceback(self, err);
        } catch (const std::exception &exc) {
            try {
                get_logger("quote").attr("error")(py::str(exc.what()));
            } catch (py::error_already_set &) {
            }
        }
    }
}

}  // namespace

obj tick_stock_q_dispatcher(obj self) {
    static const Route route{&N._tick_stock_q, &N._on_tick_stock, &N._on_tick, 0.1, false};
    dispatch_forever(self, route);
}

obj tick_future_q_dispatcher(obj self) {
    static const Route route{&N._tick_future_q, &N._on_tick_future, &N._on_tick, 0.1, false};
    dispatch_forever(self, route);
}

obj bar_q_dispatcher(obj self) {
    static const Route route{&N._bar_q, &N._on_minute_bar, nullptr, 1.0, true};
    dispatch_forever(self, route);
}

obj signal_dispatcher(obj self) {
    obj socket = self.attr("_zmq_context").attr("socket")(import_attr("zmq", "PULL"));
    socket.attr("bind")(SIGNAL_CHANNEL);
    for (;;) {
        try {
            obj value = socket.attr("recv_json")();
            call_if_set(self.ptr(), N._on_signal, value.ptr());
        } catch (py::error_already_set &err) {
            // The failure goes to the error callback, when one is set; a
            // failing error callback is logged, and the thread goes on.
            try {
                py::str text = traceback_of(err);
                call_if_set(self.ptr(), N._on_error, text.ptr());
            } catch (py::error_already_set &failed) {
                log_traceback(self, failed);
            }
        } catch (const std::exception &exc) {
            try {
                get_logger("quote").attr("error")(py::str(exc.what()));
            } catch (py::error_already_set &) {
            }
        }
    }
}

}  // namespace quote
}  // namespace norvane
