// norvane.strategy: the strategy runner. One file per concern:
//   listeners.cpp     StrategySpi and StrategyQuoteSpi, the quote listeners
//   strategy_api.cpp  StrategyApi: the clients' start, the strategy source,
//                     the heartbeat and the admin console
//   module.cpp        the module body, the name table and the module object
// Every source of the module includes this header alone: the common helpers
// the module uses, its texts and its own declarations.
#pragma once

#include <pybind11/pybind11.h>

#include "common/console.hpp"
#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "strategy/texts.hpp"

namespace norvane {
namespace strategy {
namespace py = pybind11;

py::object make_strategy_spi_class();
py::object make_strategy_quote_spi_class(py::object quote_spi);
py::object make_strategy_api_class();

// The module norvane.strategy itself: its names are looked up when used, so
// a script (or a test) may replace trade_api, quote_api or register_api.
extern ModuleRef the_module;

// The strategy runs that StrategyApi.init has started (listeners.cpp), each
// its StrategyQuoteSpi and the runner that made it, kept on the C++ side.
// add_run records spi as a run of runner. stop_runs marks every run of
// runner stopped, after which its spi calls no listener, and returns how many
// listener calls of these runs are still in flight. Both with the GIL held.
void add_run(PyObject *runner, PyObject *spi);
long stop_runs(PyObject *runner);

// The attribute names of the strategy code, interned at import (pycache.hpp).
#define STRATEGY_NAMES(X)                                                                                 \
    X(_listener) X(_get_listener_and_trigger) X(_log) X(info) X(on_tick) X(on_tick_stock)                 \
    X(on_tick_future) X(on_minute_bar) X(append) X(listener_keys) X(register_listener) X(_strategy)       \
    X(_trade_api) X(_quote_api) X(_ctx) X(_log_level) X(_ready) X(_client_id) X(_init_log) X(init)        \
    X(buy) X(sell) X(read) X(close) X(register_spi) X(run_background) X(_create_web_ui)                   \
    X(open) X(date) X(today) X(exec_) X(Thread) X(sleep) X(warning)
NV_NAMES(Names, STRATEGY_NAMES, NV_NO_TEXTS);
extern Names N;

}  // namespace strategy
}  // namespace norvane
