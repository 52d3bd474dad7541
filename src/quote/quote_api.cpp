// The classes QuoteSpi and QuoteApi: QuoteApi's operations bound in the order
// of the class body, its construction and register_spi.
#include "quote/operations.hpp"
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

using safe::Ref;

obj make_quote_spi_class() {
    obj cls = make_class("norvane.quote", "QuoteSpi");
    def_op<&no_op<0>, ops::SPI_ON_INIT>(cls);
    def_op<&no_op<1>, ops::SPI_ON_CONNECTED>(cls);
    def_op<&no_op<2>, ops::SPI_ON_DISCONNECTED>(cls);
    def_op<&no_op<3>, ops::SPI_ON_TICK_STOCK>(cls);
    def_op<&no_op<4>, ops::SPI_ON_TICK_FUTURE>(cls);
    def_op<&no_op<5>, ops::SPI_ON_TICK>(cls);
    def_op<&no_op<6>, ops::SPI_ON_ERROR>(cls);
    def_op<&no_op<7>, ops::SPI_ON_MINUTE_BAR>(cls);
    def_op<&no_op<8>, ops::SPI_ON_SIGNAL>(cls);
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

    def_op<&quote_api_init, ops::API_INIT>(cls);
    def_static(cls, "_login", fast_op<&login, ops::LOGIN>("QuoteApi._login"));
    def_op<&init, ops::INIT>(cls);
    def_method_def(cls, def_signal_dispatcher);
    def_method_def(cls, def_tick_stock_q_dispatcher);
    def_method_def(cls, def_tick_future_q_dispatcher);
    def_method_def(cls, def_bar_q_dispatcher);
    def_on_ws_open(cls);
    def_method_def(cls, def_ws_run);
    def_on_ws_data(cls);
    def_on_ws_close(cls);
    def_on_ws_error(cls);
    def_op<&init_log, ops::INIT_LOG>(cls);
    def_op<&register_spi, ops::REGISTER_SPI>(cls);
    def_op<&run_forever, ops::RUN_FOREVER>(cls);
    def_op<&run_background, ops::RUN_BACKGROUND>(cls);
    def_method_def(cls, def_run);
    def_subscriptions(cls);
    def_op<&get_live_tick, ops::GET_LIVE_TICK>(cls);
    def_op<&get_minute_bar, ops::GET_MINUTE_BAR>(cls);
    return cls;
}

}  // namespace quote
}  // namespace norvane
