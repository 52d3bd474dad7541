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
obj load_a_stock_securities(obj self);
obj get_security_info(obj self, obj code);

// order_entry.cpp
extern const char *const doc_buy, *const doc_cancel_order;
obj buy(obj self, obj code, obj volume, obj price, py::kwargs kwargs);
obj sell(obj self, obj code, obj volume, obj price, py::kwargs kwargs);
obj cancel_order(obj self, obj order_exchange_id, py::kwargs kwargs);
obj get_orders(obj self);
obj create_order(obj self, obj code, obj volume, obj price, obj order_side, py::kwargs kwargs);
obj get_order(obj self, obj order_exchange_id);
obj submit_order(obj self, obj order);
obj cancel_order_request(obj self, obj order);

// report_stream.cpp
void bind_report_handles();  // looks up the report messages and constants once, at import
obj connect_ws(obj self);
obj on_ws_open(obj self, obj ws);
PyObject *ws_run(PyObject *self, PyObject *);
void def_on_ws_data(obj cls);  // _on_ws_data(ws, data, data_type, flag)
obj on_ws_close(obj self, obj ws, obj status_code, obj msg);
obj on_ws_error(obj self, obj ws, obj error);

// loops.cpp
obj run_forever(obj self);
obj run_background(obj self);
PyObject *run(PyObject *self, PyObject *);
PyObject *create_web_ui(PyObject *self, PyObject *args, PyObject *kwargs);

}  // namespace trade
}  // namespace norvane
