// StrategySpi and StrategyQuoteSpi: the strategy's quote listeners.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "strategy/strategy.hpp"
#include "strategy/texts.hpp"

namespace norvane {
namespace strategy {

namespace {
struct StrategyQuoteSpiInit {};

// Calls every listener registered under name with args, in registration order.
py::object get_listener_and_trigger(py::object self, py::object name, py::object args) {
    py::object listeners = self.attr("_listener").attr("get")(name);
    if (listeners.is_none()) return py::none();
    py::object positional;  // args as a tuple, made once at the first listener
    for (py::handle listener : listeners) {
        if (!positional) positional = py::tuple(args);
        PyObject *r = PyObject_Call(listener.ptr(), positional.ptr(), nullptr);
        if (!r) throw py::error_already_set();
        Py_DECREF(r);
    }
    return py::none();
}

// The four event callbacks differ only in the event name they trigger.
template <const char *const *Name>
py::object trigger(py::object self, py::object ctx, py::object data) {
    py::list args(2);
    args[0] = ctx;
    args[1] = data;
    self.attr("_get_listener_and_trigger")(*Name, args);
    return py::none();
}

const char *const ON_TICK = "on_tick";
const char *const ON_TICK_STOCK = "on_tick_stock";
const char *const ON_TICK_FUTURE = "on_tick_future";
const char *const ON_MINUTE_BAR = "on_minute_bar";
}  // namespace

py::object make_strategy_spi_class() {
    py::object cls = make_class("norvane.strategy", "StrategySpi");
    def_method(cls, "on_tick", [](py::object, py::object, py::object) { return py::none(); },
               "(self, /, ctx, tick)", nullptr, py::arg("ctx"), py::arg("tick"));
    def_method(cls, "on_market_open", [](py::object, py::object) { return py::none(); }, "(self, /, ctx)",
               nullptr, py::arg("ctx"));
    def_method(cls, "on_market_close", [](py::object, py::object) { return py::none(); }, "(self, /, ctx)",
               nullptr, py::arg("ctx"));
    return cls;
}

py::object make_strategy_quote_spi_class(py::object quote_spi) {
    using py::arg;
    py::object cls = make_class("norvane.strategy", "StrategyQuoteSpi", py::make_tuple(quote_spi));
    def_init<StrategyQuoteSpiInit>(
        cls,
        [](py::object self, py::object log) {
            py::setattr(self, "_log", log);
            py::setattr(self, "_listener",
                        this_module().attr("defaultdict")(py::module_::import("builtins").attr("list")));
            py::list keys;
            for (const char *k : {ON_TICK, ON_TICK_STOCK, ON_TICK_FUTURE, ON_MINUTE_BAR}) keys.append(k);
            py::setattr(self, "listener_keys", keys);
        },
        "($self, /, log)", arg("self"), arg("log"));
    def_method(cls, "init", [](py::object, py::object) { return py::none(); }, "(self, /, ctx)", nullptr,
               arg("ctx"));
    def_method(
        cls, "on_connected",
        [](py::object self, py::object) {
            self.attr("_log").attr("info")(QUOTE_CONNECTED);
            return py::none();
        },
        "(self, /, ctx)", nullptr, arg("ctx"));
    def_method(
        cls, "on_disconnected",
        [](py::object self, py::object) {
            self.attr("_log").attr("info")(QUOTE_DISCONNECTED);
            return py::none();
        },
        "(self, /, ctx)", nullptr, arg("ctx"));
    def_method(cls, "on_tick", &trigger<&ON_TICK>, "(self, /, ctx, tick)", nullptr, arg("ctx"), arg("tick"));
    def_method(cls, "on_tick_stock", &trigger<&ON_TICK_STOCK>, "(self, /, ctx, stock)", nullptr, arg("ctx"),
               arg("stock"));
    def_method(cls, "on_tick_future", &trigger<&ON_TICK_FUTURE>, "(self, /, ctx, future)", nullptr, arg("ctx"),
               arg("future"));
    def_method(cls, "on_minute_bar", &trigger<&ON_MINUTE_BAR>, "(self, /, ctx, bar)", nullptr, arg("ctx"),
               arg("bar"));
    def_method(cls, "_get_listener_and_trigger", &get_listener_and_trigger, "(self, /, name, args)", nullptr,
               arg("name"), arg("args"));
    def_method(
        cls, "register_listener",
        [](py::object self, py::object name, py::object listener) {
            self.attr("_listener")[name].attr("append")(listener);
            return py::none();
        },
        "(self, /, name, listener)", nullptr, arg("name"), arg("listener"));
    return cls;
}

}  // namespace strategy
}  // namespace norvane
