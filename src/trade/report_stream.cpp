// The trade-report stream: the gateway WebSocket of the trade client, the
// decoding of the pushed reports and their dispatch to the order book and
// to the TradeSpi callbacks. Everything below runs on the thread "ws_server",
// except _connect_ws, which runs on the thread that called init.
#include <string>

#include "trade/operations.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

namespace {
using safe::attr;
using safe::call;
using safe::call_method;
using safe::concat;
using safe::from_utf8;
using safe::is_true;
using safe::item;
using safe::PyError;
using safe::Ref;
using safe::set_attr;
using safe::set_item;

// Everything from here to connect_ws runs on "ws_server", under the user's
// callbacks and logging: references are held as safe::Ref (exit_safe.hpp).

long as_long(PyObject *o) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) throw PyError();
    return v;
}

// base64.urlsafe_b64decode(s): the common case of an ASCII text is decoded
// here (translate "-_" to "+/", then binascii.a2b_base64, as the library
// does); anything else goes to the library itself.
Ref urlsafe_b64decode(PyObject *s) {
    if (PyUnicode_CheckExact(s) && PyUnicode_IS_ASCII(s)) {
        Py_ssize_t n = 0;
        const char *data = PyUnicode_AsUTF8AndSize(s, &n);
        if (!data) throw PyError();
        std::string t(data, static_cast<size_t>(n));
        for (char &c : t) {
            if (c == '-') c = '+';
            else if (c == '_') c = '/';
        }
        Ref bytes = Ref::steal(PyBytes_FromStringAndSize(t.data(), n));
        return call(O.a2b_base64, bytes);
    }
    return call(O.b64decode, s);
}

// The message of one class filled from bytes.
Ref parse(PyObject *cls, const Ref &data) {
    Ref message = call(cls);
    call_method(message, N.ParseFromString, data);
    return message;
}

// self._log.<level>(args...)
template <typename... A>
void log(PyObject *self, PyObject *level, const A &...args) {
    Ref logger = attr(self, N._log);
    call_method(logger, level, args...);
}

// Calls the callback slot with (ctx, arg) when it holds a true value.
void callback(PyObject *self, PyObject *slot, PyObject *arg) {
    Ref fn = attr(self, slot);
    if (is_true(fn)) call(fn, attr(self, N._ctx), arg);
}

// A frame of a connection that is no longer the client's own is ignored:
// after a second init only the newest connection reaches the order book.
bool stale(PyObject *self, PyObject *ws) { return ws != attr(self, N._ws_server).get(); }

// The catch-all of the handlers: the pending error's traceback as one error
// line; where names the handler in the traceback of an error raised in our
// own code.
void log_failure(PyObject *self, const char *where) { safe::log_pending(self, N._log, where); }

// Runs a handler's steps and logs every error they raise: the WebSocket
// library never sees it. A C++ error is logged as its text alone.
template <typename F>
Ref guarded(PyObject *self, const char *where, F &&steps) {
    auto failed = [&] { log_failure(self, where); };
    safe::catch_error(steps, failed, [&](const std::exception &err) {
        safe::catch_error([&] { log(self, N.error, from_utf8(err.what())); }, failed);
    });
    return Ref::none();
}

Ref failed_event(const Ref &report, const Ref &header) {
    Ref args = safe::tuple(attr(report, N.order_original_id), report);
    Ref kwargs = safe::dict();
    set_item(kwargs, "reason", attr(header, N.message));
    return safe::call_with(O.Failed, args.get(), kwargs.get());
}

void dispatch(PyObject *self, Kind kind, const Ref &header, const Ref &report) {
    Ref book = attr(self, N._order_manager);
    switch (kind) {
    case PLACEMENT: {
        bool ok = as_long(attr(header, N.code).get()) == O.ok;
        long status = ok ? as_long(attr(report, N.status).get()) : 0;
        if (!ok || status == O.failed) {
            Ref event = failed_event(report, header);
            call_method(book, N.order_failed, event);
            callback(self, N._on_fail, event.get());
        } else if (status == O.placing) {
        } else if (status == O.placed) {
            Ref event = call(O.Placed, attr(report, N.order_original_id),
                             attr(report, N.order_exchange_id), report);
            call_method(book, N.order_placed, event);
            callback(self, N._on_place, event.get());
        } else {
            log(self, N.info, N.status_not_processed, report);
        }
        break;
    }
    case FILL: {
        Ref event = call(O.Filled, attr(report, N.order_original_id), report);
        call_method(book, N.order_fill, event);
        callback(self, N._on_fill, event.get());
        break;
    }
    case CANCELLATION:
    case MARGIN_CANCELLATION: {
        if (as_long(attr(report, N.status).get()) == O.failed) {
            // A refused cancellation leaves the order as it is: it may still
            // be working, or already filled.
            Ref event = failed_event(report, header);
            log(self, N.warning, call_method(N.cancel_failure, N.format, event));
            if (kind == MARGIN_CANCELLATION) callback(self, N._on_fail, event.get());
        } else {
            Ref event = call(O.Cancelled, attr(report, N.order_original_id), report);
            call_method(book, N.order_cancelled, event);
            callback(self, N._on_cancel, event.get());
        }
        break;
    }
    case NONE:
        break;
    }
}

void handle_frame(PyObject *self, PyObject *data) {
    Ref message = Ref::steal(json_frame(data));
    Ref type = item(message, N.type);
    if (safe::equal(type, N.SUB_RESPONSE)) {
        Ref line = concat(concat(safe::str(item(message, N.topic)), N.space),
                          safe::str(item(message, N.message)));
        log(self, N.debug, line);
        return;
    }
    if (safe::equal(type, N.HEARTBEAT)) return;
    if (!safe::equal(type, N.SUB_MESSAGE_REPORT)) return;
    Ref envelope = Ref::steal(json_frame(item(message, N.body).get()));
    Ref header = parse(O.header_cls, urlsafe_b64decode(item(envelope, N.header).get()));
    Ref body = urlsafe_b64decode(item(envelope, N.body).get());
    long api_id = as_long(attr(header, N.api_id).get());
    for (const auto &k : O.kinds) {
        if (k.api_id == api_id) {
            dispatch(self, k.kind, header, parse(k.cls, body));
            return;
        }
    }
}
}  // namespace

Ref connect_ws(Arg self) {
    Ref url = safe::client_ws_url(self.ptr());

    // One live connection per client: the one of an earlier init is closed,
    // and its events are ignored from now on (see stale()).
    Ref previous = attr(self, N._ws_server);
    set_attr(self, N._ws_server, Py_None);
    set_attr(self, N._ready, Py_False);
    if (!previous.is_none()) call_method(previous, N.close);

    set_attr(self, N._ws_server_url, url);
    Ref app = safe::client_websocket_app(self.ptr(), url.get());
    set_attr(self, N._ws_server, app);
    safe::start_thread(attr(self, N._ws_run).get(), "ws_server", nullptr, safe::Daemon::yes);

    for (int i = 0; i < 10; ++i) {
        if (is_true(attr(self, N._ready))) {
            call(safe::module_attr(modules().time, "sleep"), Ref::steal(PyFloat_FromDouble(3)));
            return Ref::none();
        }
        call_method(attr(self, N._log), N.info, from_utf8(WAITING));
        call(safe::module_attr(modules().time, "sleep"), Ref::steal(PyFloat_FromDouble(1)));
    }
    safe::fail(PyExc_RuntimeError, CONNECT_FAILED);
}

void start_over_in_child(PyObject *self) {
    Ref app = Ref::steal(safe::attr_or_none(self, N._ws_server));
    if (!app.is_none()) set_attr(self, N._ws_server, Py_None);
    set_attr(self, N._ready, Py_False);
}

// The body of "ws_server": runs the connection until it ends, or until the
// process ends, which may happen inside run_forever and unwinds this frame
// without the GIL: its Refs then leave their references alone
// (exit_safe.hpp). Bound raw (METH_NOARGS), so it returns the pending error
// as NULL itself.
PyObject *ws_run(PyObject *self, PyObject *) {
    try {
        call_method(attr(self, N._ws_server), N.run_forever);
        return Ref::none().release();
    } catch (PyError &) {
        return nullptr;
    }
}

namespace {
Ref on_ws_open(Arg self, Arg ws_) {
    PyObject *ws = ws_.ptr();
    return guarded(self.ptr(), "TradeApi._on_ws_open", [&] {
        if (stale(self.ptr(), ws)) return;
        set_attr(self, N._ready, Py_True);
        Ref account = call_method(attr(self, N._config), N.get, N.key_stock_account_no);
        Ref body = safe::dict();
        set_item(body, "topic", concat(N.report_topic, safe::str(account)));
        Ref envelope = safe::dict();
        set_item(envelope, "type", N.sub_type);
        set_item(envelope, "body", body);
        call_method(attr(self, N._ws_server), N.send, call(O.json_dumps, envelope));
        Ref text = concat(N.connected, safe::str(account));
        log(self.ptr(), N.info, text);
        callback(self.ptr(), N._on_connected, text.get());
    });
}

Ref on_ws_data(Arg self, Arg ws_, Arg data_, Arg data_type_, Arg /*flag*/) {
    PyObject *ws = ws_.ptr(), *data = data_.ptr(), *data_type = data_type_.ptr();
    return guarded(self.ptr(), "TradeApi._on_ws_data", [&] {
        if (stale(self.ptr(), ws)) return;
        if (!safe::equal(data_type, O.one) && !safe::equal(data_type, O.zero)) return;
        handle_frame(self.ptr(), data);
    });
}

Ref on_ws_close(Arg self, Arg ws_, Arg status_code, Arg msg) {
    PyObject *ws = ws_.ptr();
    return guarded(self.ptr(), "TradeApi._on_ws_close", [&] {
        if (stale(self.ptr(), ws)) return;
        Ref text = concat(concat(concat(N.disconnected, safe::str(status_code)), N.bracket_space), safe::str(msg));
        log(self.ptr(), N.info, text);
        callback(self.ptr(), N._on_disconnected, text.get());
        set_attr(self, N._ready, Py_False);
    });
}

Ref on_ws_error(Arg self, Arg ws_, Arg error_) {
    PyObject *ws = ws_.ptr(), *error = error_.ptr();
    return guarded(self.ptr(), "TradeApi._on_ws_error", [&] {
        if (stale(self.ptr(), ws)) return;
        log(self.ptr(), N.error, concat(N.ws_error, safe::str(error)));
        callback(self.ptr(), N._on_error, error);
    });
}
}  // namespace

void def_ws_handlers(obj cls) {
    def_op<&on_ws_open, ops::ON_WS_OPEN>(cls);
    def_raw_method(cls, "_ws_run", &ws_run, METH_NOARGS, "($self, /)", nullptr);
    def_op<&on_ws_data, ops::ON_WS_DATA>(cls);
    def_op<&on_ws_close, ops::ON_WS_CLOSE>(cls);
    def_op<&on_ws_error, ops::ON_WS_ERROR>(cls);
}

}  // namespace trade
}  // namespace norvane
