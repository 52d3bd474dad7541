// Module body of norvane.strategy.
#include <pybind11/pybind11.h>

#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "strategy/strategy.hpp"
#include "strategy/texts.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace strategy {
ModuleRef the_module;
Names N;
}  // namespace strategy
}  // namespace norvane

PYBIND11_MODULE(strategy, m) {
    py::options options;
    options.disable_function_signatures();
    strategy::the_module.set(m);
    load_modules();
    strategy::N.load();

    for (const char *name : {"codecs", "datetime", "logging", "socket", "socketserver", "threading", "time"})
        m.attr(name) = py::module_::import(name);
    m.attr("defaultdict") = module_attr(modules().collections, "defaultdict");
    m.attr("six") = py::module_::import("six");
    m.attr("register_api") = py::module_::import("norvane.api").attr("register_api");
    m.attr("RunContext") = py::module_::import("norvane.model").attr("RunContext");
    py::module_ quote = py::module_::import("norvane.quote");
    m.attr("QuoteSpi") = quote.attr("QuoteSpi");
    m.attr("quote_api") = quote.attr("quote_api");
    m.attr("trade_api") = py::module_::import("norvane.trade").attr("trade_api");
    install_network_settings();

    basic_config();

    m.attr("_STRATEGY_TEMPLATE") = strategy::STRATEGY_TEMPLATE;
    m.attr("StrategySpi") = strategy::make_strategy_spi_class();
    m.attr("StrategyQuoteSpi") = strategy::make_strategy_quote_spi_class(m.attr("QuoteSpi"));
    py::object cls = strategy::make_strategy_api_class();
    m.attr("StrategyApi") = cls;
    m.attr("strategy_api") = cls();
}
