// The classes QuoteSpi and QuoteApi: QuoteApi's operations bound in the order
// of the class body, its construction and register_spi.
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

namespace {
using safe::Ref;

const char *const ARGS_CTX[] = {"ctx"};
const char *const ARGS_CTX_STOCK[] = {"ctx", "stock"};
const char *const ARGS_CTX_FUTURE[] = {"ctx", "future"};
const char *const ARGS_CTX_TICK[] = {"ctx", "tick"};
const char *const ARGS_CTX_ERROR[] = {"ctx", "error"};
const char *const ARGS_CTX_BAR[] = {"ctx", "bar"};
const char *const ARGS_CTX_SIGNAL[] = {"ctx", "signal"};
const char *const ARGS_INIT[] = {"on_tick",       "on_minute_bar",         "on_tick_future", "on_tick_etf",
                                 "on_tick_stock", "on_quote_connected",    "on_quote_disconnected",
                                 "on_signal",     "on_init",               "on_error",
                                 "debug"};
const char *const ARGS_SPI[] = {"spi"};
const char *const ARGS_CODES[] = {"codes"};
const char *const ARGS_NONE[] = {nullptr};
}  // namespace

obj make_quote_spi_class() {
    obj cls = make_class("norvane.quote", "QuoteSpi");
    def_fast<&no_op<0>, 1>(cls, "on_init", ARGS_CTX, "($self, /, ctx)");
    def_fast<&no_op<1>, 1>(cls, "on_connected", ARGS_CTX, "($self, /, ctx)");
    def_fast<&no_op<2>, 1>(cls, "on_disconnected", ARGS_CTX, "($self, /, ctx)");
    def_fast<&no_op<3>, 2>(cls, "on_tick_stock", ARGS_CTX_STOCK, "($self, /, ctx, stock)");
    def_fast<&no_op<4>, 2>(cls, "on_tick_future", ARGS_CTX_FUTURE, "($self, /, ctx, future)");
    def_fast<&no_op<5>, 2>(cls, "on_tick", ARGS_CTX_TICK, "($self, /, ctx, tick)");
    def_fast<&no_op<6>, 2>(cls, "on_error", ARGS_CTX_ERROR, "($self, /, ctx, error)");
    def_fast<&no_op<7>, 2>(cls, "on_minute_bar", ARGS_CTX_BAR, "($self, /, ctx, bar)");
    def_fast<&no_op<8>, 2>(cls, "on_signal", ARGS_CTX_SIGNAL, "($self, /, ctx, signal)");
    return cls;
}

// a: on_tick, on_minute_bar, on_tick_future, on_tick_etf (kept nowhere),
// on_tick_stock, on_quote_connected, on_quote_disconnected, on_signal,
// on_init, on_error, debug
Ref quote_api_init(py::handle self, py::handle *a) {
    using safe::set_attr;
    set_attr(self, N._log_level, safe::module_attr(modules().logging, safe::is_true(a[10]) ? "DEBUG" : "WARN"));
    set_attr(self, N._config, safe::dict());
    set_attr(self, N._log, Py_None);
    set_attr(self, N._ctx, Py_None);
    set_attr(self, N._token, Py_None);
    Ref deque = safe::module_attr(modules().collections, "deque");
    for (PyObject *queue : {N._bar_q, N._tick_stock_q, N._tick_future_q})
        set_attr(self, queue, safe::call_with(deque, safe::tuple(), safe::keywords("maxlen", safe::integer(2048))));
    set_attr(self, N._ready, Py_False);
    set_attr(self, N._zmq_context, safe::call(safe::module_attr(O.zmq, "Context")));
    set_attr(self, N._on_quote_connected, a[5]);
    set_attr(self, N._on_quote_disconnected, a[6]);
    set_attr(self, N._on_tick, a[0]);
    set_attr(self, N._on_error, a[9]);
    set_attr(self, N._on_tick_stock, a[4]);
    set_attr(self, N._on_tick_future, a[2]);
    set_attr(self, N._on_minute_bar, a[1]);
    set_attr(self, N._on_signal, a[7]);
    set_attr(self, N._on_init, a[8]);
    return Ref::none();
}

Ref register_spi(py::handle self, py::handle *a) {
    // Read and stored one by one: a missing attribute stops the registration
    // with AttributeError, the stores before it done.
    static const char *const pairs[][2] = {
        {"on_tick", "_on_tick"},
        {"on_connected", "_on_quote_connected"},
        {"on_disconnected", "_on_quote_disconnected"},
        {"on_tick_stock", "_on_tick_stock"},
        {"on_minute_bar", "_on_minute_bar"},
        {"on_tick_future", "_on_tick_future"},
        {"on_signal", "_on_signal"},
        {"on_init", "_on_init"},
    };
    for (const auto &p : pairs) {
        Ref method = Ref::steal(PyObject_GetAttrString(a[0].ptr(), p[0]));
        if (PyObject_SetAttrString(self.ptr(), p[1], method.get()) < 0) throw safe::PyError();
    }
    return Ref::none();
}

obj make_quote_api_class() {
    obj cls = make_class("norvane.quote", "QuoteApi");

    static PyObject *const init_api_defaults[] = {Py_None, Py_None, Py_None, Py_None, Py_None, Py_None,
                                                  Py_None, Py_None, Py_None, Py_None, Py_False};
    def_fast<&quote_api_init, 11>(
        cls, "__init__", ARGS_INIT, init_api_defaults,
        "($self, /, on_tick=None, on_minute_bar=None, on_tick_future=None, on_tick_etf=None, on_tick_stock=None, "
        "on_quote_connected=None, on_quote_disconnected=None, on_signal=None, on_init=None, on_error=None, "
        "debug=False)");
    static const char *const login_args[] = {"gateway_url", "username", "password"};
    def_static(cls, "_login", fast_function<&login, 3>("_login", login_args, "(gateway_url, username, password)"));
    static const char *const init_args[] = {"config", "log_level", "ctx"};
    static PyObject *const init_defaults[] = {nullptr, Py_None, Py_None};
    def_fast<&init, 3>(cls, "init", init_args, init_defaults, "($self, /, config, log_level=None, ctx=None)");
    def_method_def(cls, def_signal_dispatcher);
    def_method_def(cls, def_tick_stock_q_dispatcher);
    def_method_def(cls, def_tick_future_q_dispatcher);
    def_method_def(cls, def_bar_q_dispatcher);
    def_on_ws_open(cls);
    def_method_def(cls, def_ws_run);
    def_on_ws_data(cls);
    def_on_ws_close(cls);
    def_on_ws_error(cls);
    static const char *const init_log_args[] = {"log_level"};
    def_fast<&init_log, 1>(cls, "_init_log", init_log_args, "($self, /, log_level)");
    def_fast<&register_spi, 1>(cls, "register_spi", ARGS_SPI, "($self, /, spi)");
    def_fast<&run_forever, 0>(cls, "run_forever", ARGS_NONE, "($self, /)");
    def_fast<&run_background, 0>(cls, "run_background", ARGS_NONE, "($self, /)");
    def_method_def(cls, def_run);
    def_subscriptions(cls);
    def_fast<&get_live_tick, 1>(cls, "get_live_tick", ARGS_CODES, "($self, /, codes)", doc_get_live_tick);
    def_fast<&get_minute_bar, 1>(cls, "get_minute_bar", ARGS_CODES, "($self, /, codes)", doc_get_minute_bar);
    return cls;
}

}  // namespace quote
}  // namespace norvane
