// The trade-report stream: the gateway WebSocket of the trade client, the
// decoding of the pushed reports and their dispatch to the order book and
// to the TradeSpi callbacks. Everything below runs on the thread "ws_server",
// except _connect_ws, which runs on the thread that called init.
#include <string>

#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "common/ws_url.hpp"
#include "trade/fast.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

namespace {

enum Kind { PLACEMENT, FILL, CANCELLATION, MARGIN_CANCELLATION, NONE };

// The objects a report needs, looked up once when the module is imported.
// Leaked on purpose: they live as long as the process.
struct Handles {
    PyObject *json_loads, *scan_once, *b64decode, *a2b_base64;
    PyObject *header_cls;
    struct {
        long api_id;
        PyObject *cls;
        Kind kind;
    } kinds[6];
    long ok, placing, placed, failed;
    PyObject *Placed, *Filled, *Cancelled, *Failed;
    PyObject *s_type, *s_body, *s_header, *s_topic, *s_message, *s_sub_response, *s_heartbeat, *s_report;
};
Handles *H = nullptr;

obj borrow(PyObject *p) { return py::reinterpret_borrow<obj>(p); }

PyObject *keep(obj o) { return o.release().ptr(); }

long as_long(py::handle o) {
    long v = PyLong_AsLong(o.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// base64.urlsafe_b64decode(s): the common case of an ASCII text is decoded
// here (translate "-_" to "+/", then binascii.a2b_base64, as the library
// does); anything else goes to the library itself.
obj urlsafe_b64decode(py::handle s) {
    if (PyUnicode_CheckExact(s.ptr()) && PyUnicode_IS_ASCII(s.ptr())) {
        Py_ssize_t n = 0;
        const char *data = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
        if (!data) throw py::error_already_set();
        std::string t(data, static_cast<size_t>(n));
        for (char &c : t) {
            if (c == '-') c = '+';
            else if (c == '_') c = '/';
        }
        return call(H->a2b_base64, py::bytes(t));
    }
    return call(H->b64decode, s);
}

// The message of one class filled from bytes.
obj parse(PyObject *cls, py::handle data) {
    obj message = call(cls);
    call_method(message, NAME(ParseFromString), data);
    return message;
}

// json.loads(text): a text that the scanner reads whole is decoded by it
// directly; anything else (blanks around, a BOM, an error) by json.loads.
obj loads(py::handle text) {
    if (PyUnicode_CheckExact(text.ptr())) {
        PyObject *r = PyObject_CallFunction(H->scan_once, "On", text.ptr(), (Py_ssize_t)0);
        if (r) {
            obj pair = py::reinterpret_steal<obj>(r);
            if (PyTuple_Check(r) && PyTuple_GET_SIZE(r) == 2 &&
                PyLong_AsSsize_t(PyTuple_GET_ITEM(r, 1)) == PyUnicode_GET_LENGTH(text.ptr()))
                return py::reinterpret_borrow<obj>(PyTuple_GET_ITEM(r, 0));
        }
        PyErr_Clear();
    }
    return call(H->json_loads, text);
}

bool is_text(py::handle value, PyObject *text) {
    PyObject *r = PyObject_RichCompare(value.ptr(), text, Py_EQ);
    if (!r) throw py::error_already_set();
    return truthy(py::reinterpret_steal<obj>(r));
}

// Calls the callback slot with (ctx, arg) when it holds a true value.
void callback(obj self, py::handle slot, py::handle arg) {
    obj fn = py::getattr(self, slot);
    if (truthy(fn)) call(fn, py::getattr(self, NAME(_ctx)), arg);
}

// A frame of a connection that is no longer the client's own is ignored:
// after a second init only the newest connection reaches the order book.
bool stale(obj self, py::handle ws) { return !ws.is(py::getattr(self, NAME(_ws_server))); }

// The catch-all of the handlers: the traceback as one error line; where
// names the handler in the traceback of an error raised in our own code.
void log_failure(obj self, py::error_already_set &err, const char *where) {
    std::string text = traceback_text(err, where);
    self.attr("_log").attr("error")(py::str(text));
}

template <typename F>
obj guarded(obj self, const char *where, F &&steps) {
    try {
        steps();
    } catch (py::error_already_set &err) {
        log_failure(self, err, where);
    } catch (const std::exception &err) {
        self.attr("_log").attr("error")(py::str(err.what()));
    }
    return py::none();
}

obj failed_event(obj report, obj header) {
    return borrow(H->Failed)(py::getattr(report, NAME(order_original_id)), report,
                             py::arg("reason") = py::getattr(header, NAME(message)));
}

void dispatch(obj self, Kind kind, obj header, obj report) {
    obj book = py::getattr(self, NAME(_order_manager));
    switch (kind) {
    case PLACEMENT: {
        bool ok = as_long(py::getattr(header, NAME(code))) == H->ok;
        long status = ok ? as_long(py::getattr(report, NAME(status))) : 0;
        if (!ok || status == H->failed) {
            obj event = failed_event(report, header);
            call_method(book, NAME(order_failed), event);
            callback(self, NAME(_on_fail), event);
        } else if (status == H->placing) {
        } else if (status == H->placed) {
            obj event = call(H->Placed, py::getattr(report, NAME(order_original_id)),
                             py::getattr(report, NAME(order_exchange_id)), report);
            call_method(book, NAME(order_placed), event);
            callback(self, NAME(_on_place), event);
        } else {
            self.attr("_log").attr("info")(STATUS_NOT_PROCESSED, report);
        }
        break;
    }
    case FILL: {
        obj event = call(H->Filled, py::getattr(report, NAME(order_original_id)), report);
        call_method(book, NAME(order_fill), event);
        callback(self, NAME(_on_fill), event);
        break;
    }
    case CANCELLATION:
    case MARGIN_CANCELLATION: {
        if (as_long(py::getattr(report, NAME(status))) == H->failed) {
            // A refused cancellation leaves the order as it is: it may still
            // be working, or already filled.
            obj event = failed_event(report, header);
            self.attr("_log").attr("warning")(py::str(CANCEL_FAILURE).attr("format")(event));
            if (kind == MARGIN_CANCELLATION) callback(self, NAME(_on_fail), event);
        } else {
            obj event = call(H->Cancelled, py::getattr(report, NAME(order_original_id)), report);
            call_method(book, NAME(order_cancelled), event);
            callback(self, NAME(_on_cancel), event);
        }
        break;
    }
    case NONE:
        break;
    }
}

void handle_frame(obj self, obj data) {
    obj message = loads(data);
    obj type = message[borrow(H->s_type)];
    if (is_text(type, H->s_sub_response)) {
        obj line = py::str(message[borrow(H->s_topic)]) + py::str(" ") + py::str(message[borrow(H->s_message)]);
        self.attr("_log").attr("debug")(line);
        return;
    }
    if (is_text(type, H->s_heartbeat)) return;
    if (!is_text(type, H->s_report)) return;
    obj envelope = loads(message[borrow(H->s_body)]);
    obj header = parse(H->header_cls, urlsafe_b64decode(envelope[borrow(H->s_header)]));
    obj body = urlsafe_b64decode(envelope[borrow(H->s_body)]);
    long api_id = as_long(py::getattr(header, NAME(api_id)));
    for (const auto &k : H->kinds) {
        if (k.api_id == api_id) {
            dispatch(self, k.kind, header, parse(k.cls, body));
            return;
        }
    }
}
}  // namespace

void bind_report_handles() {
    py::module_ m = module();
    H = new Handles;
    H->json_loads = keep(import_attr("json", "loads"));
    H->scan_once = keep(import_attr("json", "_default_decoder").attr("scan_once"));
    H->b64decode = keep(import_attr("base64", "urlsafe_b64decode"));
    H->a2b_base64 = keep(import_attr("binascii", "a2b_base64"));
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
        H->kinds[i].api_id = as_long(m.attr(kinds[i].first));
        H->kinds[i].cls = keep(m.attr(kinds[i].second));
        H->kinds[i].kind = kind_of[i];
    }
    H->ok = as_long(m.attr("RESPONSE_CODE_OK"));
    H->placing = as_long(m.attr("ORDER_STATUS_PLACING"));
    H->placed = as_long(m.attr("ORDER_STATUS_PLACED"));
    H->failed = as_long(m.attr("ORDER_STATUS_FAILED"));
    H->Placed = keep(m.attr("Placed"));
    H->Filled = keep(m.attr("Filled"));
    H->Cancelled = keep(m.attr("Cancelled"));
    H->Failed = keep(m.attr("Failed"));
    H->s_type = keep(py::str("type"));
    H->s_body = keep(py::str("body"));
    H->s_header = keep(py::str("header"));
    H->s_topic = keep(py::str("topic"));
    H->s_message = keep(py::str("message"));
    H->s_sub_response = keep(py::str("SUB_RESPONSE"));
    H->s_heartbeat = keep(py::str("HEARTBEAT"));
    H->s_report = keep(py::str("SUB_MESSAGE_REPORT"));
}

obj connect_ws(obj self) {
    py::str url = gateway_ws_url(self.attr("_gateway_url"), self.attr("_token"));

    // One live connection per client: the one of an earlier init is closed,
    // and its events are ignored from now on (see stale()).
    obj previous = self.attr("_ws_server");
    py::setattr(self, "_ws_server", py::none());
    py::setattr(self, "_ready", py::bool_(false));
    if (!previous.is_none()) previous.attr("close")();

    py::setattr(self, "_ws_server_url", url);
    obj app = websocket_app_class()(
        url, py::arg("on_open") = self.attr("_on_ws_open"), py::arg("on_error") = self.attr("_on_ws_error"),
        py::arg("on_close") = self.attr("_on_ws_close"), py::arg("on_data") = self.attr("_on_ws_data"));
    py::setattr(self, "_ws_server", app);
    start_thread(self.attr("_ws_run"), "ws_server", true);

    for (int i = 0; i < 10; ++i) {
        if (truthy(self.attr("_ready"))) {
            sleep_seconds(3);
            return py::none();
        }
        self.attr("_log").attr("info")(WAITING);
        sleep_seconds(1);
    }
    raise(PyExc_RuntimeError, CONNECT_FAILED);
}

// The body of "ws_server": runs the connection until it ends, or until the
// process ends, which may happen inside run_forever; so the references are
// held by hand (see def_raw_method).
PyObject *ws_run(PyObject *self, PyObject *) {
    PyObject *app = PyObject_GetAttrString(self, "_ws_server");
    if (!app) return nullptr;
    PyObject *r = PyObject_CallMethod(app, "run_forever", nullptr);
    Py_DECREF(app);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_NONE;
}

obj on_ws_open(obj self, obj ws) {
    return guarded(self, "TradeApi._on_ws_open", [&] {
        if (stale(self, ws)) return;
        py::setattr(self, "_ready", py::bool_(true));
        obj account = self.attr("_config").attr("get")("stock_account_no");
        py::dict body;
        body["topic"] = py::str("report:") + py::str(account);
        py::dict envelope;
        envelope["type"] = "SUB";
        envelope["body"] = body;
        self.attr("_ws_server").attr("send")(json_dumps(envelope));
        obj text = py::str(CONNECTED) + py::str(account);
        self.attr("_log").attr("info")(text);
        callback(self, NAME(_on_connected), text);
    });
}

obj on_ws_data(obj self, obj *a) {
    obj ws = a[0], data = a[1], data_type = a[2];
    return guarded(self, "TradeApi._on_ws_data", [&] {
        if (stale(self, ws)) return;
        static PyObject *zero = PyLong_FromLong(0), *one = PyLong_FromLong(1);
        if (!is_text(data_type, one) && !is_text(data_type, zero)) return;
        handle_frame(self, data);
    });
}

const char *const ARGS_ON_WS_DATA[] = {"ws", "data", "data_type", "flag"};

void def_on_ws_data(obj cls) {
    def_fast<&on_ws_data, 4>(cls, "_on_ws_data", ARGS_ON_WS_DATA, "($self, /, ws, data, data_type, flag)");
}

obj on_ws_close(obj self, obj ws, obj status_code, obj msg) {
    return guarded(self, "TradeApi._on_ws_close", [&] {
        if (stale(self, ws)) return;
        obj text = py::str(DISCONNECTED) + py::str(status_code) + py::str("] ") + py::str(msg);
        self.attr("_log").attr("info")(text);
        callback(self, NAME(_on_disconnected), text);
        py::setattr(self, "_ready", py::bool_(false));
    });
}

obj on_ws_error(obj self, obj ws, obj error) {
    return guarded(self, "TradeApi._on_ws_error", [&] {
        if (stale(self, ws)) return;
        self.attr("_log").attr("error")(py::str(WS_ERROR) + py::str(error));
        callback(self, NAME(_on_error), error);
    });
}

}  // namespace trade
}  // namespace norvane
