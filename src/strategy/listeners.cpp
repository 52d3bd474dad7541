// StrategySpi and StrategyQuoteSpi: the strategy's quote listeners.
#include "strategy/operations.hpp"
#include "strategy/strategy.hpp"

namespace norvane {
namespace strategy {

namespace {
// The listeners run on the quote client's threads, below these frames:
// references are held as safe::Ref and the methods bound with def_op
// (exit_safe.hpp).
using safe::attr;
using safe::call_method;
using safe::Ref;

// _get_listener_and_trigger(name, args): calls every listener registered
// under name with args, in registration order.
Ref get_listener_and_trigger(Arg self, Arg name, Arg args) {
    Ref listeners = call_method(attr(self, N._listener), N.get, name);
    if (listeners.is_none()) return Ref::none();
    Ref positional;  // args as a tuple, made once at the first listener
    safe::for_each(listeners, [&](const Ref &listener) {
        if (!positional) positional = Ref::steal(PySequence_Tuple(args.ptr()));
        safe::call_with(listener, positional, Ref());
    });
    return Ref::none();
}

// The four event callbacks differ only in the event name they trigger; event
// is the tick or the bar.
template <PyObject *Names::*Name>
Ref trigger(Arg self, Arg ctx, Arg event) {
    PyObject *name = N.*Name;
    Ref args = Ref::steal(PyList_New(2));
    safe::raw_incref(ctx.ptr());
    PyList_SET_ITEM(args.get(), 0, ctx.ptr());
    safe::raw_incref(event.ptr());
    PyList_SET_ITEM(args.get(), 1, event.ptr());
    call_method(self, N._get_listener_and_trigger, name, args);
    return Ref::none();
}

// on_connected / on_disconnected: one line on the strategy's logger.
template <const char *Line>
Ref log_line(Arg self, Arg /*ctx*/) {
    Ref text = safe::from_utf8(Line);
    call_method(attr(self, N._log), N.info, text);
    return Ref::none();
}

// StrategyQuoteSpi(log): the logger, the listeners by event name (the
// module's defaultdict, read now) and the event names a strategy may define.
Ref quote_spi_init(Arg self, Arg log) {
    safe::set_attr(self, N._log, log);
    Ref defaultdict = safe::module_attr(the_module.handle().ptr(), "defaultdict");
    safe::set_attr(self, N._listener, safe::call(defaultdict, safe::module_attr(modules().builtins, "list")));
    Ref keys = safe::list();
    for (PyObject *k : {N.on_tick, N.on_tick_stock, N.on_tick_future, N.on_minute_bar}) safe::append(keys, k);
    safe::set_attr(self, N.listener_keys, keys);
    return Ref::none();
}

// register_listener(name, listener): self._listener[name].append(listener)
Ref register_listener(Arg self, Arg name, Arg listener) {
    Ref listeners = safe::item(attr(self, N._listener), name);
    call_method(listeners, N.append, listener);
    return Ref::none();
}

}  // namespace

py::object make_strategy_spi_class() {
    py::object cls = make_class("norvane.strategy", "StrategySpi");
    def_no_ops<quote::ops::SPI_ON_TICK, ops::SPI_ON_MARKET_OPEN, ops::SPI_ON_MARKET_CLOSE>(cls);
    return cls;
}

py::object make_strategy_quote_spi_class(py::object quote_spi) {
    py::object cls = make_class("norvane.strategy", "StrategyQuoteSpi", py::make_tuple(quote_spi));
    def_op<&quote_spi_init, ops::QUOTE_SPI_INIT>(cls);
    def_no_ops<ops::QUOTE_SPI_START>(cls);
    def_op<&log_line<QUOTE_CONNECTED>, quote::ops::SPI_ON_CONNECTED>(cls);
    def_op<&log_line<QUOTE_DISCONNECTED>, quote::ops::SPI_ON_DISCONNECTED>(cls);
    def_op<&trigger<&Names::on_tick>, quote::ops::SPI_ON_TICK>(cls);
    def_op<&trigger<&Names::on_tick_stock>, quote::ops::SPI_ON_TICK_STOCK>(cls);
    def_op<&trigger<&Names::on_tick_future>, quote::ops::SPI_ON_TICK_FUTURE>(cls);
    def_op<&trigger<&Names::on_minute_bar>, quote::ops::SPI_ON_MINUTE_BAR>(cls);
    def_op<&get_listener_and_trigger, ops::GET_LISTENER_AND_TRIGGER>(cls);
    def_op<&register_listener, ops::REGISTER_LISTENER>(cls);
    return cls;
}

}  // namespace strategy
}  // namespace norvane
