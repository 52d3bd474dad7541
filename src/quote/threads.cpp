// Bodies of the client's threads: "quote_server" runs the WebSocket, three
// dispatchers drain the bounded queues into the tick and bar callbacks (newest
// entry first), "signal_dispatcher" hands signals from the in-process channel
// to the signal callback, and "quote_api_service" only sleeps.
//
// References are held by hand on these threads (common/exit_safe.hpp).
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

namespace {

// Calls self.<name>(ctx, arg) when that attribute is set (true in a truth
// test), with ctx read from self._ctx at the call. 1: called, 0: not set,
// -1: error pending.
int call_if_set(PyObject *self, PyObject *name, PyObject *arg) {
    PyObject *cb = PyObject_GetAttr(self, name);
    if (!cb) return -1;
    int set = PyObject_IsTrue(cb);
    if (set <= 0) {
        safe::raw_decref(cb);
        return set;
    }
    PyObject *ctx = PyObject_GetAttr(self, N._ctx);
    if (!ctx) {
        safe::raw_decref(cb);
        return -1;
    }
    PyObject *r = PyObject_CallFunctionObjArgs(cb, ctx, arg, nullptr);
    safe::raw_decref(ctx);
    safe::raw_decref(cb);
    if (!r) return -1;
    safe::raw_decref(r);
    return 1;
}

struct Route {
    PyObject *const *queue;   // attribute name of the queue
    PyObject *const *first;   // first callback attribute
    PyObject *const *second;  // second callback attribute, or null
    double idle;              // longest wait of an empty queue, in seconds
    bool bar;                 // payload is a kline record, handed on as a BarData
    const char *where;        // the thread body, as its failures name it
};

// Hands one payload to the route's callbacks; -1 with an error pending.
int deliver(PyObject *self, const Route &route, PyObject *payload) {
    if (route.bar) {
        // A BarData is made only for a callback that will receive it.
        PyObject *cb = PyObject_GetAttr(self, *route.first);
        if (!cb) return -1;
        int set = PyObject_IsTrue(cb);
        safe::raw_decref(cb);
        if (set <= 0) return set;
        PyObject *bar = PyObject_CallMethod(O.model, "BarData", "O", payload);
        if (!bar) return -1;
        int rc = call_if_set(self, *route.first, bar);
        safe::raw_decref(bar);
        return rc < 0 ? -1 : 0;
    }
    if (call_if_set(self, *route.first, payload) < 0) return -1;
    if (route.second && call_if_set(self, *route.second, payload) < 0) return -1;
    return 0;
}

// Loops for ever: pop the newest entry, hand its payload on; wait (at most the
// idle period, less when an entry arrives) when the queue is empty. Between
// two waits the whole queue is handed on without letting go of the GIL (see
// wake.hpp for when the wait ends). Only the
// pop's own IndexError means "empty": a callback's IndexError is a callback
// failure, logged like any other.
//
// A queue that cannot be read or popped (a subclass whose __init__ never made
// it, a queue replaced by something else) fails the same way at every turn:
// after logging, the dispatcher sleeps for its idle period before it tries
// again, so the failure repeats at that pace instead of filling the log as
// fast as a processor can go. No arrival cuts that sleep short.
PyObject *dispatch_forever(PyObject *self, const Route &route) {
    for (;;) {
        PyObject *queue = PyObject_GetAttr(self, *route.queue);
        if (!queue) {
            safe::report_pending(self, N._log, route.where);
            sleep_released(route.idle);
            continue;
        }
        Waker *waker = waker_for(queue);
        std::uint64_t seen = arrivals(waker);
        PyObject *entry = PyObject_CallMethodObjArgs(queue, N.pop, nullptr);
        if (!entry) {
            bool empty = PyErr_ExceptionMatches(PyExc_IndexError);
            if (empty) {
                PyErr_Clear();
                wait_for_arrival(waker, seen, route.idle);
            } else {
                safe::report_pending(self, N._log, route.where);
            }
            safe::raw_decref(queue);
            if (!empty) sleep_released(route.idle);
            continue;
        }
        PyObject *payload = PySequence_GetItem(entry, 1);
        if (!payload) {
            safe::raw_decref(entry);
            safe::raw_decref(queue);
            safe::report_pending(self, N._log, route.where);
            continue;
        }
        if (deliver(self, route, payload) < 0) safe::report_pending(self, N._log, route.where);
        safe::raw_decref(payload);
        retire(waker, entry);  // released by the socket thread, which made it
        safe::raw_decref(queue);      // held until here: the waker lives as long as its queue
    }
}

const Route stock_route{&N._tick_stock_q, &N._on_tick_stock, &N._on_tick, 0.1, false,
                        "QuoteApi._tick_stock_q_dispatcher"};
const Route future_route{&N._tick_future_q, &N._on_tick_future, &N._on_tick, 0.1, false,
                         "QuoteApi._tick_future_q_dispatcher"};
const Route bar_route{&N._bar_q, &N._on_minute_bar, nullptr, 1.0, true, "QuoteApi._bar_q_dispatcher"};

constexpr const char *SIGNAL_THREAD = "QuoteApi._signal_dispatcher";
// The sleep after a failed receive, the tick dispatchers' idle period.
constexpr double SIGNAL_IDLE = 0.1;

}  // namespace

PyObject *tick_stock_q_dispatcher(PyObject *self, PyObject *) { return dispatch_forever(self, stock_route); }
PyObject *tick_future_q_dispatcher(PyObject *self, PyObject *) { return dispatch_forever(self, future_route); }
PyObject *bar_q_dispatcher(PyObject *self, PyObject *) { return dispatch_forever(self, bar_route); }

PyObject *signal_dispatcher(PyObject *self, PyObject *) {
    // A failure to make or bind the pull end ends the thread with that error.
    PyObject *context = PyObject_GetAttrString(self, "_zmq_context");
    if (!context) return nullptr;
    PyObject *pull = PyObject_GetAttrString(O.zmq, "PULL");
    PyObject *socket = pull ? PyObject_CallMethod(context, "socket", "O", pull) : nullptr;
    safe::raw_xdecref(pull);
    safe::raw_decref(context);
    if (!socket) return nullptr;
    PyObject *bound = PyObject_CallMethod(socket, "bind", "s", SIGNAL_CHANNEL);
    if (!bound) {
        safe::raw_decref(socket);
        return nullptr;
    }
    safe::raw_decref(bound);
    for (;;) {
        PyObject *value = PyObject_CallMethod(socket, "recv_json", nullptr);
        // A channel that cannot be read (its context terminated, say) fails
        // again at once: after the report the thread sleeps before the next
        // receive. zmq.Again comes only from a receive that has waited for
        // its own time-out, which paces it already.
        bool unreadable = !value && !PyErr_ExceptionMatches(O.Again);
        if (value) {
            int rc = call_if_set(self, N._on_signal, value);
            safe::raw_decref(value);
            if (rc >= 0) continue;
        }
        // The failure goes to the error callback, when one is set; a failing
        // error callback, or a text that cannot be made, is logged, and the
        // thread goes on.
        try {
            safe::Ref text = safe::pending_traceback_text(SIGNAL_THREAD);
            if (call_if_set(self, N._on_error, text.get()) < 0) throw safe::PyError();
        } catch (safe::PyError &) {
            safe::report_pending(self, N._log, SIGNAL_THREAD);
        }
        if (unreadable) sleep_released(SIGNAL_IDLE);
    }
}

PyObject *ws_run(PyObject *self, PyObject *) {
    PyObject *server = safe::attr_or_none(self, N._quote_server);
    if (!server) return nullptr;
    if (server == Py_None && safe::assertions_enabled()) {
        safe::raw_decref(server);
        PyErr_SetString(PyExc_AssertionError, MSG_NO_SERVER);
        return nullptr;
    }
    PyObject *r = PyObject_CallMethod(server, "run_forever", nullptr);
    safe::raw_decref(server);
    if (!r) return nullptr;
    safe::raw_decref(r);
    Py_RETURN_NONE;
}

// The main thread is asked for when the loop starts: in a forked child it is
// the thread that forked, whichever that was in the parent.
PyObject *run(PyObject *, PyObject *) {
    PyObject *main_thread = PyObject_CallMethod(modules().threading, "main_thread", nullptr);
    PyObject *ident = main_thread ? PyObject_GetAttrString(main_thread, "ident") : nullptr;
    safe::raw_xdecref(main_thread);
    if (!ident) return nullptr;
    bool main = PyLong_AsUnsignedLong(ident) == PyThread_get_thread_ident();
    safe::raw_decref(ident);
    if (PyErr_Occurred()) return nullptr;
    for (;;) {
        if (main) {
            // time.sleep on the main thread, so that Ctrl-C ends the loop
            PyObject *r = PyObject_CallMethod(modules().time, "sleep", "d", 1.0);
            if (!r) return nullptr;
            safe::raw_decref(r);
        } else {
            sleep_released(1.0);
        }
    }
}

}  // namespace quote
}  // namespace norvane
