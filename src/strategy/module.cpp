// Module body of norvane.strategy.
#include <pybind11/pybind11.h>

#include "common/net.hpp"
#include "common/exit_safe.hpp"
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
    load_cache(m, strategy::the_module, strategy::N);

    for (const char *name : {"codecs", "datetime", "logging", "socket", "socketserver", "threading", "time"})
        m.attr(name) = py::module_::import(name);
    import_names(m, "collections", {"defaultdict"});
    m.attr("six") = py::module_::import("six");
    import_names(m, "norvane.api", {"register_api"});
    import_names(m, "norvane.model", {"RunContext"});
    import_names(m, "norvane.quote", {"QuoteSpi", "quote_api"});
    import_names(m, "norvane.trade", {"trade_api"});
    install_network_settings();

    safe::basic_config();

    m.attr("_STRATEGY_TEMPLATE") = strategy::STRATEGY_TEMPLATE;
    m.attr("StrategySpi") = strategy::make_strategy_spi_class();
    m.attr("StrategyQuoteSpi") = strategy::make_strategy_quote_spi_class(m.attr("QuoteSpi"));
    py::object cls = strategy::make_strategy_api_class();
    m.attr("StrategyApi") = cls;
    m.attr("strategy_api") = cls();
}
