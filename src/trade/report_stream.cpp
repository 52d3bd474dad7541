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

enum Kind { PLACEMENT, FILL, CANCELLATION, MARGIN_CANCELLATION, NONE };

// The objects and constants a report needs, looked up once when the module
// is imported (kept for the process, see pycache.hpp); the names and texts
// are N's.
struct ReportObjects {
    PyObject *json_loads, *json_dumps, *scan_once, *b64decode, *a2b_base64;
    PyObject *header_cls;
    struct {
        long api_id;
        PyObject *cls;
        Kind kind;
    } kinds[6];
    long ok, placing, placed, failed;
    PyObject *Placed, *Filled, *Cancelled, *Failed;
    PyObject *zero, *one;  // the opcodes of a data frame handed on: continuation 0, text 1
};
ReportObjects *H = nullptr;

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
        return call(H->a2b_base64, bytes);
    }
    return call(H->b64decode, s);
}

// The message of one class filled from bytes.
Ref parse(PyObject *cls, const Ref &data) {
    Ref message = call(cls);
    call_method(message, N.ParseFromString, data);
    return message;
}

// json.loads(text): a text that the scanner reads whole is decoded by it
// directly; anything else (blanks around, a BOM, an error) by json.loads.
Ref loads(PyObject *text) {
    if (PyUnicode_CheckExact(text)) {
        PyObject *r = PyObject_CallFunction(H->scan_once, "On", text, (Py_ssize_t)0);
        if (r) {
            Ref pair = Ref::steal(r);
            if (PyTuple_Check(r) && PyTuple_GET_SIZE(r) == 2 &&
                PyLong_AsSsize_t(PyTuple_GET_ITEM(r, 1)) == PyUnicode_GET_LENGTH(text))
                return Ref::borrow(PyTuple_GET_ITEM(r, 0));
        }
        PyErr_Clear();
    }
    return call(H->json_loads, text);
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

template <typename F>
Ref guarded(PyObject *self, const char *where, F &&steps) {
    try {
        steps();
    } catch (PyError &) {
        log_failure(self, where);
    } catch (const std::exception &err) {
        try {
            log(self, N.error, from_utf8(err.what()));
        } catch (PyError &) {
            log_failure(self, where);
        }
    }
    return Ref::none();
}

Ref failed_event(const Ref &report, const Ref &header) {
    Ref args = safe::tuple(attr(report, N.order_original_id), report);
    Ref kwargs = safe::dict();
    set_item(kwargs, "reason", attr(header, N.message));
    return safe::call_with(H->Failed, args.get(), kwargs.get());
}

void dispatch(PyObject *self, Kind kind, const Ref &header, const Ref &report) {
    Ref book = attr(self, N._order_manager);
    switch (kind) {
    case PLACEMENT: {
        bool ok = as_long(attr(header, N.code).get()) == H->ok;
        long status = ok ? as_long(attr(report, N.status).get()) : 0;
        if (!ok || status == H->failed) {
            Ref event = failed_event(report, header);
            call_method(book, N.order_failed, event);
            callback(self, N._on_fail, event.get());
        } else if (status == H->placing) {
        } else if (status == H->placed) {
            Ref event = call(H->Placed, attr(report, N.order_original_id),
                             attr(report, N.order_exchange_id), report);
            call_method(book, N.order_placed, event);
            callback(self, N._on_place, event.get());
        } else {
            log(self, N.info, N.status_not_processed, report);
        }
        break;
    }
    case FILL: {
        Ref event = call(H->Filled, attr(report, N.order_original_id), report);
        call_method(book, N.order_fill, event);
        callback(self, N._on_fill, event.get());
        break;
    }
    case CANCELLATION:
    case MARGIN_CANCELLATION: {
        if (as_long(attr(report, N.status).get()) == H->failed) {
            // A refused cancellation leaves the order as it is: it may still
            // be working, or already filled.
            Ref event = failed_event(report, header);
            log(self, N.warning, call_method(N.cancel_failure, N.format, event));
            if (kind == MARGIN_CANCELLATION) callback(self, N._on_fail, event.get());
        } else {
            Ref event = call(H->Cancelled, attr(report, N.order_original_id), report);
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
    Ref message = loads(data);
    Ref type = item(message, N.type);
    if (safe::equal(type, N.SUB_RESPONSE)) {
        Ref line = concat(concat(safe::str(item(message, N.topic)), N.space),
                          safe::str(item(message, N.message)));
        log(self, N.debug, line);
        return;
    }
    if (safe::equal(type, N.HEARTBEAT)) return;
    if (!safe::equal(type, N.SUB_MESSAGE_REPORT)) return;
    Ref envelope = loads(item(message, N.body).get());
    Ref header = parse(H->header_cls, urlsafe_b64decode(item(envelope, N.header).get()));
    Ref body = urlsafe_b64decode(item(envelope, N.body).get());
    long api_id = as_long(attr(header, N.api_id).get());
    for (const auto &k : H->kinds) {
        if (k.api_id == api_id) {
            dispatch(self, k.kind, header, parse(k.cls, body));
            return;
        }
    }
}
}  // namespace

void bind_report_handles() {
    py::module_ m = the_module.get();
    H = new ReportObjects;
    H->json_loads = keep(safe::as_object(safe::module_attr(modules().json, "loads")));
    H->json_dumps = keep(safe::as_object(safe::module_attr(modules().json, "dumps")));
    H->scan_once = keep(safe::as_object(safe::module_attr(modules().json, "_default_decoder")).attr("scan_once"));
    H->b64decode = keep(py::module_::import("base64").attr("urlsafe_b64decode"));
    H->a2b_base64 = keep(py::module_::import("binascii").attr("a2b_base64"));
    H->header_cls = keep(m.attr("ReportHeader"));
    const std::pair<const char *, const char *> kinds[6] = {
        {"APP_ID_REPORT_PLACED", "PlacedReport"},
        {"APP_ID_REPORT_MARGIN_PLACED", "MarginPlacedReport"},
        {"APP_ID_REPORT_FILL", "FillReport"},
        {"APP_ID_REPORT_MARGIN_FILL", "MarginFillReport"},
        {"APP_ID_REPORT_CANCELLATION", "CancellationReport"},
        {"APP_ID_REPORT_MARGIN_CANCELLATION", "MarginCancellationReport"}};
    const Kind kind_of[6] = {PLACEMENT, PLACEMENT, FILL, FILL, CANCELLATION, MARGIN_CANCELLATION};
    for (int i = 0; i < 6; ++i) {
        H->kinds[i].api_id = m.attr(kinds[i].first).cast<long>();
        H->kinds[i].cls = keep(m.attr(kinds[i].second));
        H->kinds[i].kind = kind_of[i];
    }
    H->ok = m.attr("RESPONSE_CODE_OK").cast<long>();
    H->placing = m.attr("ORDER_STATUS_PLACING").cast<long>();
    H->placed = m.attr("ORDER_STATUS_PLACED").cast<long>();
    H->failed = m.attr("ORDER_STATUS_FAILED").cast<long>();
    H->Placed = keep(m.attr("Placed"));
    H->Filled = keep(m.attr("Filled"));
    H->Cancelled = keep(m.attr("Cancelled"));
    H->Failed = keep(m.attr("Failed"));
    H->zero = keep(py::int_(0));
    H->one = keep(py::int_(1));
}

Ref connect_ws(Arg self_) {
    PyObject *self = self_.ptr();
    Ref url = safe::client_ws_url(self);

    // One live connection per client: the one of an earlier init is closed,
    // and its events are ignored from now on (see stale()).
    Ref previous = attr(self, N._ws_server);
    set_attr(self, N._ws_server, Py_None);
    set_attr(self, N._ready, Py_False);
    if (!previous.is_none()) call_method(previous, N.close);

    set_attr(self, N._ws_server_url, url);
    Ref app = safe::client_websocket_app(self, url.get());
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
Ref on_ws_open(Arg self_, Arg ws_) {
    PyObject *self = self_.ptr(), *ws = ws_.ptr();
    return guarded(self, "TradeApi._on_ws_open", [&] {
        if (stale(self, ws)) return;
        set_attr(self, N._ready, Py_True);
        Ref account = call_method(attr(self, N._config), N.get, N.key_stock_account_no);
        Ref body = safe::dict();
        set_item(body, "topic", concat(N.report_topic, safe::str(account)));
        Ref envelope = safe::dict();
        set_item(envelope, "type", N.sub_type);
        set_item(envelope, "body", body);
        call_method(attr(self, N._ws_server), N.send, call(H->json_dumps, envelope));
        Ref text = concat(N.connected, safe::str(account));
        log(self, N.info, text);
        callback(self, N._on_connected, text.get());
    });
}

Ref on_ws_data(Arg self_, Arg ws_, Arg data_, Arg data_type_, Arg /*flag*/) {
    PyObject *self = self_.ptr(), *ws = ws_.ptr(), *data = data_.ptr(), *data_type = data_type_.ptr();
    return guarded(self, "TradeApi._on_ws_data", [&] {
        if (stale(self, ws)) return;
        if (!safe::equal(data_type, H->one) && !safe::equal(data_type, H->zero)) return;
        handle_frame(self, data);
    });
}

Ref on_ws_close(Arg self_, Arg ws_, Arg status_code, Arg msg) {
    PyObject *self = self_.ptr(), *ws = ws_.ptr();
    return guarded(self, "TradeApi._on_ws_close", [&] {
        if (stale(self, ws)) return;
        Ref text = concat(concat(concat(N.disconnected, safe::str(status_code)), N.bracket_space), safe::str(msg));
        log(self, N.info, text);
        callback(self, N._on_disconnected, text.get());
        set_attr(self, N._ready, Py_False);
    });
}

Ref on_ws_error(Arg self_, Arg ws_, Arg error_) {
    PyObject *self = self_.ptr(), *ws = ws_.ptr(), *error = error_.ptr();
    return guarded(self, "TradeApi._on_ws_error", [&] {
        if (stale(self, ws)) return;
        log(self, N.error, concat(N.ws_error, safe::str(error)));
        callback(self, N._on_error, error);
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
