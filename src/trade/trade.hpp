// norvane.trade: the trade client. One file per concern:
//   order_book.cpp     OrderIdGenerator, the order events, OrderManager
//   id_blocks.cpp      the client order ids this process may draw (a fork
//                      family shares them out)
//   trade_api.cpp      TradeSpi and the TradeApi class body (binding order)
//   login.cpp          construction, init, log set-up, login, register_spi
//   securities.cpp     the cached security list and its lookup
//   order_entry.cpp    buy, sell, cancel_order, get_orders
//   report_stream.cpp  the report WebSocket and the report dispatch
//   loops.cpp          heartbeat loops and the admin console
//   module.cpp         the module body, the module object, the name table and
//                      the object cache
// Every source of the module includes this header alone: the common helpers
// the module uses, its texts and its own declarations.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/after_fork.hpp"
#include "common/console.hpp"
#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"
#include "common/json_frame.hpp"
#include "common/login.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/terminal.hpp"
#include "common/ws_app.hpp"
#include "common/ws_url.hpp"
#include "trade/id_blocks.hpp"
#include "trade/texts.hpp"

namespace norvane {
namespace trade {
namespace py = pybind11;
using obj = py::object;

// The module object norvane.trade; names bound by the module body are
// looked up on it when used.
extern ModuleRef the_module;

// The attribute and key names and the texts (texts.hpp) of the module's
// code, made at import (pycache.hpp).
#define TRADE_NAMES(X) \
    X(acquire) X(api_id) X(body) X(_cancel_order) X(cancelled_quantity) X(code) X(_config) X(_create_order) \
    X(__create_order__) X(_ctx) X(datetime) X(debug) X(exchange) X(exchange_id) X(Failed) \
    X(fill_quantity) X(format) X(gen_order_id) X(_get_order) X(get_order) \
    X(get_security_exchange) X(_get_security_info) X(header) X(HEARTBEAT) X(info) \
    X(_load_A_stock_securities) X(_lock) X(_log) X(message) X(now) X(_on_cancel) X(_on_connected) \
    X(_on_disconnected) X(_on_error) X(_on_fail) X(_on_fill) X(_on_place) X(Order) X(order_cancelled) \
    X(order_exchange_id) X(order_failed) X(order_fill) X(order_id) X(_order_id_generator) X(_order_manager) \
    X(order_original_id) X(order_placed) X(order_side) X(order_type) X(_orders) X(original_id) X(ParseFromString) \
    X(placed_time) X(price) X(quantity) X(_ready) X(reason) X(release) X(report) X(_seed) X(send) X(status) \
    X(_stock_account_no) X(SUB_MESSAGE_REPORT) X(SUB_RESPONSE) X(_submit_order) X(text) \
    X(topic) X(type) X(upper) X(warning) X(_ws_server) X(_init_log) X(_login) X(init) X(get_security_info) \
    X(_connect_ws) X(_ws_server_url) X(_ws_run) \
    X(close) X(OrderIdGenerator) X(OrderManager) X(get_orders) X(_run) X(_create_web_ui) X(on_place) X(on_fill) \
    X(on_cancel) X(on_fail) X(on_error) X(on_connected) X(on_disconnected) X(run_forever)
NV_NAMES(Names, TRADE_NAMES, TRADE_TEXTS);
extern Names N;

// What a report of the report stream is dispatched as.
enum Kind { PLACEMENT, FILL, CANCELLATION, MARGIN_CANCELLATION, NONE };

// The objects and constants a report needs, looked up once when the module
// is imported and kept for the process (never released); the names and
// texts are N's.
struct Objects {
    PyObject *json_dumps, *b64decode, *a2b_base64;
    PyObject *header_cls;
    struct {
        long api_id;
        PyObject *cls;
        Kind kind;
    } kinds[6];
    long ok, placing, placed, failed;
    // The event classes, kept by their make_*_class as they are made.
    PyObject *Placed, *Filled, *Cancelled, *Failed;
    PyObject *zero, *one;  // the opcodes of a data frame handed on: continuation 0, text 1
};
extern Objects O;

// Fills O but the event classes; the module body calls it after load_cache
// (module.cpp).
void load_objects();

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
// TradeApi.__init__ and register_spi: bound with def_op, their references
// held as safe::Ref (a client made or set up again from a callback).
safe::Ref ctor(Arg self);
// init, _init_log and _login may run under a user's callback on a client
// thread (a client that starts again from a callback), and they wait for the
// network: bound with def_op, their references held as safe::Ref
// (common/exit_safe.hpp).
safe::Ref init(Arg self, Arg config, Arg ctx, Arg log_level);
safe::Ref init_log(Arg self, Arg log_level);
safe::Ref login(Arg, Arg gateway_url, Arg username, Arg password, Arg headers);
safe::Ref register_spi(Arg self, Arg spi);

// securities.cpp
obj load_a_stock_securities_function(obj cls);  // the function that cls._load_A_stock_securities caches
void def_get_security_info(obj cls);

// order_entry.cpp: binds buy, sell, cancel_order, get_orders, _create_order,
// _get_order, _submit_order and _cancel_order, in that order
void def_order_entry(obj cls);

// report_stream.cpp
// Runs on the thread that called init (see init for its references).
safe::Ref connect_ws(Arg self);
// In a forked child (registered with after_fork by the constructor): the
// report connection and its thread stay with the parent; the client drops
// its app unclosed and is not ready, as after a connection that has ended,
// until init connects it anew.
void start_over_in_child(PyObject *self);
// The body of the thread "ws_server" (METH_NOARGS).
PyObject *ws_run(PyObject *self, PyObject *);
// Binds _on_ws_open, _ws_run, _on_ws_data, _on_ws_close and _on_ws_error.
void def_ws_handlers(obj cls);

// loops.cpp: run_forever blocks in _run, on whatever thread the script calls
// it (a daemon thread too): bound with def_op, references held as safe::Ref.
safe::Ref run_forever(Arg self);
safe::Ref run_background(Arg self);
// The heartbeat loop _run (METH_NOARGS).
PyObject *run(PyObject *self, PyObject *);

}  // namespace trade
}  // namespace norvane
