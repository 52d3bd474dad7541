// StrategySpi and StrategyQuoteSpi: the strategy's quote listeners.
#include "strategy/strategy.hpp"

namespace norvane {
namespace strategy {

namespace {
// The listeners run on the quote client's threads, below these frames:
// references are held as safe::Ref and the methods bound with def_fast
// (exit_safe.hpp).
using safe::attr;
using safe::call_method;
using safe::Ref;

// _get_listener_and_trigger(name, args): calls every listener registered
// under name with args, in registration order.
Ref get_listener_and_trigger(py::handle self, py::handle *a) {
    Ref listeners = call_method(attr(self, N._listener), N.get, a[0]);
    if (listeners.is_none()) return Ref::none();
    Ref positional;  // args as a tuple, made once at the first listener
    safe::for_each(listeners, [&](const Ref &listener) {
        if (!positional) positional = Ref::steal(PySequence_Tuple(a[1].ptr()));
        safe::call_with(listener, positional, Ref());
    });
    return Ref::none();
}

// The four event callbacks differ only in the event name they trigger.
template <PyObject *Names::*Name>
Ref trigger(py::handle self, py::handle *a) {
    PyObject *name = N.*Name;
    Ref args = Ref::steal(PyList_New(2));
    Py_INCREF(a[0].ptr());
    PyList_SET_ITEM(args.get(), 0, a[0].ptr());
    Py_INCREF(a[1].ptr());
    PyList_SET_ITEM(args.get(), 1, a[1].ptr());
    call_method(self, N._get_listener_and_trigger, name, args);
    return Ref::none();
}

// on_connected / on_disconnected: one line on the strategy's logger.
template <const char *Line>
Ref log_line(py::handle self, py::handle *) {
    Ref text = safe::from_utf8(Line);
    call_method(attr(self, N._log), N.info, text);
    return Ref::none();
}

// StrategyQuoteSpi(log): the logger, the listeners by event name (the
// module's defaultdict, read now) and the event names a strategy may define.
Ref quote_spi_init(py::handle self, py::handle *a) {
    safe::set_attr(self, N._log, a[0]);
    Ref defaultdict = safe::module_attr(the_module.handle().ptr(), "defaultdict");
    safe::set_attr(self, N._listener, safe::call(defaultdict, safe::module_attr(modules().builtins, "list")));
    Ref keys = safe::list();
    for (PyObject *k : {N.on_tick, N.on_tick_stock, N.on_tick_future, N.on_minute_bar}) safe::append(keys, k);
    safe::set_attr(self, N.listener_keys, keys);
    return Ref::none();
}

// register_listener(name, listener): self._listener[name].append(listener)
Ref register_listener(py::handle self, py::handle *a) {
    Ref listeners = safe::item(attr(self, N._listener), a[0]);
    call_method(listeners, N.append, a[1]);
    return Ref::none();
}

const char *const ARGS_CTX[] = {"ctx"};
const char *const ARGS_TICK[] = {"ctx", "tick"};
const char *const ARGS_STOCK[] = {"ctx", "stock"};
const char *const ARGS_FUTURE[] = {"ctx", "future"};
const char *const ARGS_BAR[] = {"ctx", "bar"};
const char *const ARGS_TRIGGER[] = {"name", "args"};
const char *const ARGS_LOG[] = {"log"};
const char *const ARGS_REGISTER[] = {"name", "listener"};
}  // namespace

py::object make_strategy_spi_class() {
    py::object cls = make_class("norvane.strategy", "StrategySpi");
    def_fast<&no_op<0>, 2>(cls, "on_tick", ARGS_TICK, "($self, /, ctx, tick)");
    def_fast<&no_op<1>, 1>(cls, "on_market_open", ARGS_CTX, "($self, /, ctx)");
    def_fast<&no_op<2>, 1>(cls, "on_market_close", ARGS_CTX, "($self, /, ctx)");
    return cls;
}

py::object make_strategy_quote_spi_class(py::object quote_spi) {
    py::object cls = make_class("norvane.strategy", "StrategyQuoteSpi", py::make_tuple(quote_spi));
    def_fast<&quote_spi_init, 1>(cls, "__init__", ARGS_LOG, "($self, /, log)");
    def_fast<&no_op<3>, 1>(cls, "init", ARGS_CTX, "($self, /, ctx)");
    def_fast<&log_line<QUOTE_CONNECTED>, 1>(cls, "on_connected", ARGS_CTX, "($self, /, ctx)");
    def_fast<&log_line<QUOTE_DISCONNECTED>, 1>(cls, "on_disconnected", ARGS_CTX, "($self, /, ctx)");
    def_fast<&trigger<&Names::on_tick>, 2>(cls, "on_tick", ARGS_TICK, "($self, /, ctx, tick)");
    def_fast<&trigger<&Names::on_tick_stock>, 2>(cls, "on_tick_stock", ARGS_STOCK, "($self, /, ctx, stock)");
    def_fast<&trigger<&Names::on_tick_future>, 2>(cls, "on_tick_future", ARGS_FUTURE, "($self, /, ctx, future)");
    def_fast<&trigger<&Names::on_minute_bar>, 2>(cls, "on_minute_bar", ARGS_BAR, "($self, /, ctx, bar)");
    def_fast<&get_listener_and_trigger, 2>(cls, "_get_listener_and_trigger", ARGS_TRIGGER,
                                           "($self, /, name, args)");
    def_fast<&register_listener, 2>(cls, "register_listener", ARGS_REGISTER, "($self, /, name, listener)");
    return cls;
}

}  // namespace strategy
}  // namespace norvane
