// norvane.strategy: the strategy runner.
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace strategy {
namespace py = pybind11;

py::object make_strategy_spi_class();
py::object make_strategy_quote_spi_class(py::object quote_spi);
py::object make_strategy_api_class();

// The module norvane.strategy itself: its names are looked up when used, so
// a script (or a test) may replace trade_api, quote_api or register_api.
py::object this_module();

}  // namespace strategy
}  // namespace norvane
