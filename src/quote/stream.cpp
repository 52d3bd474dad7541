// The open, close and error handlers that websocket-client calls on the thread
// "quote_server" (the frame handler is in frames.cpp).
#include <string>

#include "quote/operations.hpp"
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

namespace {
using safe::attr;
using safe::call;
using safe::call_method;
using safe::concat;
using safe::PyError;
using safe::Ref;

// The handlers run on "quote_server", under the user's callbacks and logging:
// references are held as safe::Ref (exit_safe.hpp).

bool stale(PyObject *self, PyObject *ws) {
    int r = stale_event(self, ws);
    if (r < 0) throw PyError();
    return r != 0;
}

// print(MSG_TRACEBACK + what, file=sys.stderr) for a C++ error. Without a
// sys.stderr (deleted) the report is dropped, as the interpreter drops an
// unraisable error then; the stream is held at once, before anything can
// replace it. A failure of the print is dropped too.
void print_cxx_error(const std::exception &exc) {
    Ref err = Ref::borrow(PySys_GetObject("stderr"));  // null when missing, no error set
    if (!err) return;
    safe::catch_error(
        [&] {
            Ref text = safe::from_utf8((std::string(MSG_TRACEBACK) + exc.what()).c_str());
            Ref kwargs = safe::dict();
            safe::set_item(kwargs, "file", err);
            Ref args = safe::tuple(text);
            safe::call_with(safe::attr(modules().builtins, N.print).get(), args.get(), kwargs.get());
        },
        [] { PyErr_Clear(); });
}

// Runs a handler's steps and reports every error they raise on the standard
// error stream: the WebSocket library never sees it.
template <typename F>
void guarded(const char *where, F &&steps) {
    safe::catch_error(steps, [&] { safe::print_pending(where); }, print_cxx_error);
}

// Calls self.<slot>(self._ctx, extra...) when the slot holds a true value.
template <typename... A>
void callback(PyObject *self, PyObject *slot, const A &...extra) {
    Ref cb = attr(self, slot);
    if (safe::is_true(cb)) call(cb, attr(self, N._ctx), extra...);
}

Ref on_ws_open(Arg self, Arg ws) {
    guarded("QuoteApi._on_ws_open", [&] {
        if (stale(self.ptr(), ws.ptr())) return;
        safe::set_attr(self, N._ready, Py_True);
        callback(self.ptr(), N._on_quote_connected);
    });
    return Ref::none();
}

Ref on_ws_close(Arg self, Arg ws, Arg status_code, Arg msg) {
    bool current = true;
    guarded("QuoteApi._on_ws_close", [&] {
        if (stale(self.ptr(), ws.ptr())) {
            current = false;
            return;
        }
        Ref text = concat(safe::from_utf8(MSG_CLOSED), safe::str(status_code), safe::from_utf8(MSG_CLOSED_END),
                          safe::str(msg));
        call_method(attr(self, N._log), N.info, text);
        callback(self.ptr(), N._on_quote_disconnected);
    });
    // The connection is gone whatever the steps above did.
    if (current) guarded("QuoteApi._on_ws_close", [&] { safe::set_attr(self, N._ready, Py_False); });
    return Ref::none();
}

Ref on_ws_error(Arg self, Arg ws, Arg error) {
    guarded("QuoteApi._on_ws_error", [&] {
        if (stale(self.ptr(), ws.ptr())) return;
        Ref text = concat(safe::from_utf8(MSG_WS_ERROR), safe::str(error));
        call_method(attr(self, N._log), N.error, text);
        callback(self.ptr(), N._on_error, error);
    });
    return Ref::none();
}

}  // namespace

void def_on_ws_open(py::handle cls) { def_op<&on_ws_open, ops::ON_WS_OPEN>(cls); }

void def_on_ws_close(py::handle cls) { def_op<&on_ws_close, ops::ON_WS_CLOSE>(cls); }

void def_on_ws_error(py::handle cls) { def_op<&on_ws_error, ops::ON_WS_ERROR>(cls); }

}  // namespace quote
}  // namespace norvane
