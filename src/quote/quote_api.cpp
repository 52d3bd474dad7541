// The classes QuoteSpi and QuoteApi: QuoteApi's operations bound in the order
// of the class body, its construction and register_spi.
#include "quote/operations.hpp"
#include "quote/quote.hpp"

namespace norvane {
namespace quote {

using safe::Ref;

// Gives the listener base class a method for each callback, so a subclass overrides just those it
// wants and register_spi still finds every attribute it reads. An inherited method counts as set:
// once registered, it makes the dispatcher build a BarData for each kline even if nobody uses it.
obj make_quote_spi_class() {
    obj cls = make_class("norvane.quote", "QuoteSpi");
    def_no_ops<ops::SPI_ON_INIT, ops::SPI_ON_CONNECTED, ops::SPI_ON_DISCONNECTED, ops::SPI_ON_TICK_STOCK,
               ops::SPI_ON_TICK_FUTURE, ops::SPI_ON_TICK, ops::SPI_ON_ERROR, ops::SPI_ON_MINUTE_BAR,
               ops::SPI_ON_SIGNAL>(cls);
    return cls;
}

// on_tick_etf is kept nowhere.
Ref quote_api_init(Arg self, Arg on_tick, Arg on_minute_bar, Arg on_tick_future, Arg /*on_tick_etf*/, Arg on_tick_stock,
                   Arg on_quote_connected, Arg on_quote_disconnected, Arg on_signal, Arg on_init, Arg on_error,
                   Arg debug) {
    using safe::set_attr;
    // Kept as the logging module's own constant: a true debug gives DEBUG (10), anything else WARN
    // (30).
    set_attr(self, N._log_level, safe::module_attr(modules().logging, safe::is_true(debug) ? "DEBUG" : "WARN"));
    set_attr(self, N._config, safe::dict());
    set_attr(self, N._log, Py_None);
    // Callbacks get whatever _ctx holds at the moment of the event, so None until a context is
    // stored.
    set_attr(self, N._ctx, Py_None);
    set_attr(self, N._token, Py_None);
    Ref deque = safe::module_attr(modules().collections, "deque");
    // A full deque drops from the end opposite to append: entry 2049 pushes out the oldest, and
    // the socket thread never blocks. The dispatchers pop the newest first and rely on the
    // IndexError of an empty deque.
    for (PyObject *queue : {N._bar_q, N._tick_stock_q, N._tick_future_q})
        set_attr(self, queue, safe::call_with(deque, safe::tuple(), safe::keywords("maxlen", safe::integer(2048))));
    set_attr(self, N._ready, Py_False);
    // In-process zmq endpoints are visible only within one context, so both ends of the signal
    // channel must be made from this one.
    set_attr(self, N._zmq_context, safe::call(safe::module_attr(O.zmq, "Context")));
    // Callbacks are stored as given, None included. The dispatchers test them for truth at each
    // event, so None means not set.
    set_attr(self, N._on_quote_connected, on_quote_connected);
    set_attr(self, N._on_quote_disconnected, on_quote_disconnected);
    set_attr(self, N._on_tick, on_tick);
    set_attr(self, N._on_error, on_error);
    set_attr(self, N._on_tick_stock, on_tick_stock);
    set_attr(self, N._on_tick_future, on_tick_future);
    set_attr(self, N._on_minute_bar, on_minute_bar);
    set_attr(self, N._on_signal, on_signal);
    set_attr(self, N._on_init, on_init);
    // Comes last, because the fork handler empties the queues and replaces the context, which must
    // exist by then.
    after_fork::on_fork(self.ptr(), &start_over_in_child);
    return Ref::none();
}

// Replaces the callbacks given to the constructor or by an earlier registration; there is one
// listener at a time. The dispatchers read the attributes afresh, so a change takes effect at the
// next event.
Ref register_spi(Arg self, Arg spi) {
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
        Ref method = Ref::steal(PyObject_GetAttrString(spi.ptr(), p[0]));
        // The stored bound method holds a reference to spi, which keeps the listener alive as long
        // as it is registered.
        if (PyObject_SetAttrString(self.ptr(), p[1], method.get()) < 0) throw safe::PyError();
    }
    return Ref::none();
}

// Needs the name table and the object cache filled before an instance is made, since the
// constructor uses N and O.zmq.
obj make_quote_api_class() {
    obj cls = make_class("norvane.quote", "QuoteApi");

    def_op<&quote_api_init, ops::API_INIT>(cls);
    def_static(cls, "_login", fast_op<&login, ops::LOGIN>(cls));
    def_op<&init, ops::INIT>(cls);
    // The thread bodies are bound as methods without arguments; "($self, /)" is the signature that
    // introspection reads.
    def_raw_method(cls, "_signal_dispatcher", &signal_dispatcher, METH_NOARGS, "($self, /)", nullptr);
    def_raw_method(cls, "_tick_stock_q_dispatcher", &tick_stock_q_dispatcher, METH_NOARGS, "($self, /)", nullptr);
    def_raw_method(cls, "_tick_future_q_dispatcher", &tick_future_q_dispatcher, METH_NOARGS, "($self, /)", nullptr);
    def_raw_method(cls, "_bar_q_dispatcher", &bar_q_dispatcher, METH_NOARGS, "($self, /)", nullptr);
    def_on_ws_open(cls);
    def_raw_method(cls, "_ws_run", &ws_run, METH_NOARGS, "($self, /)", nullptr);
    def_on_ws_data(cls);
    def_on_ws_close(cls);
    def_on_ws_error(cls);
    def_op<&init_log, ops::INIT_LOG>(cls);
    def_op<&register_spi, ops::REGISTER_SPI>(cls);
    def_op<&run_forever, ops::RUN_FOREVER>(cls);
    def_op<&run_background, ops::RUN_BACKGROUND>(cls);
    def_raw_method(cls, "_run", &run, METH_NOARGS, "($self, /)", nullptr);
    // Binds the five subscribe operations together, at their place in the class order.
    def_subscriptions(cls);
    def_op<&get_live_tick, ops::GET_LIVE_TICK>(cls);
    def_op<&get_minute_bar, ops::GET_MINUTE_BAR>(cls);
    return cls;
}

}  // namespace quote
}  // namespace norvane
