// Module body of norvane.strategy, and the module's object and name table.
#include <pybind11/pybind11.h>

#include "strategy/strategy.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace strategy {
ModuleRef the_module;
Names N;
}  // namespace strategy
}  // namespace norvane

PYBIND11_MODULE(strategy, m) {
    // Modules: a missing dependency ends the import with ImportError. The
    // modules that every module uses come first, then strategy's own (the
    // trade and quote modules with their clients among them).
    load_modules();
    for (const char *name : {"codecs", "datetime", "logging", "socket", "socketserver", "threading", "time"})
        m.attr(name) = py::module_::import(name);
    import_names(m, "collections", {"defaultdict"});
    m.attr("six") = py::module_::import("six");
    import_names(m, "norvane.api", {"register_api"});
    import_names(m, "norvane.model", {"RunContext"});
    import_names(m, "norvane.quote", {"QuoteSpi", "quote_api"});
    import_names(m, "norvane.trade", {"trade_api"});

    // Names: the module's own object and its names, kept for the process.
    load_cache(m, strategy::the_module, strategy::N);

    // Objects: none; the runner reads every name from the module when used,
    // so that a script (or a test) may replace it.

    // Network settings: the time-outs, shared by the four modules.
    install_network_settings();

    // The log format, installed on the root logger.
    safe::basic_config();

    // Classes, bound in this order (the default strategy source first): the
    // module's names keep it.
    m.attr("_STRATEGY_TEMPLATE") = strategy::STRATEGY_TEMPLATE;
    m.attr("StrategySpi") = strategy::make_strategy_spi_class();
    m.attr("StrategyQuoteSpi") = strategy::make_strategy_quote_spi_class(m.attr("QuoteSpi"));
    py::object cls = strategy::make_strategy_api_class();
    m.attr("StrategyApi") = cls;

    // Singletons: the module's client, the one a script shares.
    m.attr("strategy_api") = cls();

    // The types of the declared operations, for the stubs (tools/gen_stubs.py).
    m.attr("__operation_types__") = operation_types();
}
