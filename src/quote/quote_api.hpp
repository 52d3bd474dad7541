// QuoteApi: the quote client. One function per operation, grouped in one file
// per concern; quote_api.cpp binds them in the class body's order.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "quote/texts.hpp"

namespace norvane {
namespace quote {
namespace py = pybind11;
using obj = py::object;

// Python objects of the hot path, looked up once when the module is imported
// and kept for the life of the process (never released).
struct Names {
    PyObject *MarketData, *STOCK, *FUTURE, *WebSocketApp, *json_loads;
    PyObject *NOBLOCK, *Again;  // pyzmq's flag and its "would block" error
    PyObject *one, *two;
    // attribute and key names
    PyObject *type, *stock, *future, *szCode, *code, *body, *topic, *message;
    PyObject *append, *pop, *ParseFromString;
    PyObject *_ready, *_ctx, *_log, *_quote_server, *_zmq_sender;
    PyObject *_tick_stock_q, *_tick_future_q, *_bar_q;
    PyObject *_on_tick, *_on_tick_stock, *_on_tick_future, *_on_minute_bar, *_on_signal;
    PyObject *_on_quote_connected, *_on_quote_disconnected, *_on_error;
    // message kinds
    PyObject *SUB_RESPONSE, *HEARTBEAT, *SUB_MESSAGE_KLINE, *SIGNAL;
};
extern Names N;
void load_names();

// quote_api.cpp: classes
obj make_quote_spi_class();
obj make_quote_api_class();

// quote_api.cpp: construction and registration
void ctor(obj self, obj on_tick, obj on_minute_bar, obj on_tick_future, obj on_tick_etf, obj on_tick_stock,
          obj on_quote_connected, obj on_quote_disconnected, obj on_signal, obj on_init, obj on_error, obj debug);
obj register_spi(obj self, obj spi);

// startup.cpp: start-up and keep-alive loops
obj login(obj gateway_url, obj username, obj password);
obj init(obj self, obj config, obj log_level, obj ctx);
obj init_log(obj self, obj log_level);
obj run_forever(obj self);
obj run_background(obj self);

// frames.cpp: the frame handler "_on_ws_data" (a plain CPython method)
extern PyMethodDef *const def_on_ws_data;
// 1 when ws is a connection that a later init replaced (its events are
// ignored), 0 when not, -1 with an error pending.
int stale_event(PyObject *self, PyObject *ws);

// stream.cpp: the other handlers of the WebSocket (_on_ws_open,
// _on_ws_close, _on_ws_error), bound with def_fast
void def_on_ws_open(py::handle cls);
void def_on_ws_close(py::handle cls);
void def_on_ws_error(py::handle cls);

// threads.cpp: thread bodies, plain CPython methods (see raw.hpp)
extern PyMethodDef *const def_signal_dispatcher, *const def_tick_stock_q_dispatcher,
    *const def_tick_future_q_dispatcher, *const def_bar_q_dispatcher, *const def_ws_run, *const def_run;
unsigned long main_thread_ident();

// subscriptions.cpp: subscriptions and REST queries
// subscribe_stock, subscribe_future, subscribe_minute_bar, subscribe_signal
// and subscribe_transaction, bound with def_fast
void def_subscriptions(py::handle cls);
obj get_live_tick(obj self, obj codes);
obj get_minute_bar(obj self, obj codes);

}  // namespace quote
}  // namespace norvane
