// norvane.trade: the trade client. One file per concern:
//   order_book.cpp     OrderIdGenerator, the order events, OrderManager
//   trade_api.cpp      TradeSpi and the TradeApi class body (binding order)
//   login.cpp          construction, init, log set-up, login, register_spi
//   securities.cpp     the cached security list and its lookup
//   order_entry.cpp    buy, sell, cancel_order, get_orders
//   report_stream.cpp  the report WebSocket and the report dispatch
//   loops.cpp          heartbeat loops and the admin console
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace norvane {
namespace trade {
namespace py = pybind11;
using obj = py::object;

// The module object norvane.trade (a borrowed pointer kept for the process);
// names bound by the module body are looked up on it when used.
py::module_ module();
// The same without a reference of its own, for the frames that may own
// none (exit_safe.hpp).
py::handle module_handle();
void set_module(py::module_ m);

// order_book.cpp
obj make_order_id_generator_class();
obj make_failed_class();
obj make_cancelled_class();
obj make_filled_class();
obj make_placed_class();
obj make_order_manager_class();

// trade_api.cpp
obj make_trade_spi_class();
obj make_trade_api_class();

// login.cpp
void ctor(obj self);
obj init(obj self, obj config, obj ctx, obj log_level);
obj init_log(obj self, obj log_level);
obj login(obj gateway_url, obj username, obj password, obj headers);
obj register_spi(obj self, obj spi);

// securities.cpp
obj load_a_stock_securities_function();  // the function that _load_A_stock_securities caches
void def_get_security_info(obj cls);

// order_entry.cpp: binds buy, sell, cancel_order, get_orders, _create_order,
// _get_order, _submit_order and _cancel_order, in that order
void def_order_entry(obj cls);

// report_stream.cpp
void bind_report_handles();  // looks up the report messages and constants once, at import
obj connect_ws(obj self);
PyObject *ws_run(PyObject *self, PyObject *);
// Binds _on_ws_open, _ws_run, _on_ws_data, _on_ws_close and _on_ws_error.
void def_ws_handlers(obj cls);

// loops.cpp
obj run_forever(obj self);
obj run_background(obj self);
PyObject *run(PyObject *self, PyObject *);

}  // namespace trade
}  // namespace norvane
