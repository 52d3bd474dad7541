// norvane.quote: the quote client. One function per operation, one file per
// concern:
//   module.cpp         the module body, its names and its objects
//   quote_api.cpp      QuoteSpi and the QuoteApi class body (binding order),
//                      construction and register_spi
//   startup.cpp        login, log set-up, init and the keep-alive loops
//   stream.cpp         the open, close and error handlers of the WebSocket
//   frames.cpp         the frame handler, the hot path of every quote
//   threads.cpp        the bodies of the client's threads
//   wake.cpp           how the socket thread and a dispatcher share the GIL
//   subscriptions.cpp  subscriptions and the REST queries
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "common/after_fork.hpp"
#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"
#include "common/json_frame.hpp"
#include "common/login.hpp"
#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/ws_app.hpp"
#include "common/ws_url.hpp"
#include "quote/texts.hpp"
#include "quote/wake.hpp"

namespace norvane {
namespace quote {
namespace py = pybind11;
using obj = py::object;

// Attribute, key and message-kind names of the quote code, interned when the
// module is imported (pycache.hpp).
#define QUOTE_NAMES(X)                                                                                       \
    X(type) X(stock) X(future) X(szCode) X(code) X(body) X(topic) X(message) X(append) X(pop)                \
    X(ParseFromString) X(info) X(send) X(dumps) X(getLogger) X(print) X(sock) X(pending)                     \
    X(_ready) X(_ctx) X(_log) X(_quote_server) X(_zmq_sender) X(_tick_stock_q)                               \
    X(_tick_future_q) X(_bar_q) X(_on_tick) X(_on_tick_stock) X(_on_tick_future) X(_on_minute_bar)           \
    X(_on_signal) X(_on_quote_connected) X(_on_quote_disconnected) X(_on_error)                              \
    X(SUB_RESPONSE) X(HEARTBEAT) X(SUB_MESSAGE_KLINE) X(SIGNAL)                                              \
    X(text) X(close) X(connect) X(socket) X(_config) X(_login)                                               \
    X(_init_log) X(_on_init) X(_log_level) X(_quote_server_url) X(_zmq_context)                              \
    X(_ws_run) X(_bar_q_dispatcher)                                                                          \
    X(_tick_stock_q_dispatcher) X(_tick_future_q_dispatcher) X(_signal_dispatcher) X(_run) X(join) X(split)
NV_NAMES(Names, QUOTE_NAMES, NV_NO_TEXTS);
extern Names N;

// Objects of the hot path and the modules only quote uses, looked up once when
// the module is imported and kept for the process (never released).
struct Objects {
    PyObject *MarketData, *STOCK, *FUTURE, *WebSocketApp;
    PyObject *NOBLOCK, *Again;  // pyzmq's flag and its "would block" error
    PyObject *one, *two;
    PyObject *model, *zmq;  // norvane.model and pyzmq: their names are read when used
};
extern Objects O;

// Fills O and makes the registry of queue wakers; the module body calls it
// after load_cache (module.cpp).
void load_objects();

// norvane.quote itself.
extern ModuleRef the_module;

// quote_api.cpp: classes
obj make_quote_spi_class();
obj make_quote_api_class();

// quote_api.cpp: construction and registration. Every operation that Python
// code calls is bound with def_op and holds its references as safe::Ref
// (common/exit_safe.hpp): any of them may run under a user's callback on a
// client thread.
safe::Ref quote_api_init(Arg self, Arg on_tick, Arg on_minute_bar, Arg on_tick_future, Arg on_tick_etf,
                         Arg on_tick_stock, Arg on_quote_connected, Arg on_quote_disconnected, Arg on_signal,
                         Arg on_init, Arg on_error, Arg debug);
safe::Ref register_spi(Arg self, Arg spi);

// startup.cpp: start-up and keep-alive loops
// In a forked child (registered with after_fork by the constructor): the
// connection and its thread stay with the parent, and so do the worker
// threads. The client drops its app unclosed and is not ready, as after a
// connection that has ended; the signal channel gets a new zmq context (the
// parent's is the parent's), and init starts the workers again. The three
// queues are emptied: the parent delivers what they held, and the child's
// callbacks get only the child's own ticks.
void start_over_in_child(PyObject *self);
// _login, init and _init_log may run under a user's callback on a client
// thread (a client that starts again from on_quote_disconnected, say), and
// they wait for the network: bound with def_op, their references held as
// safe::Ref (common/exit_safe.hpp).
safe::Ref login(Arg, Arg gateway_url, Arg username, Arg password);
safe::Ref init(Arg self, Arg config, Arg log_level, Arg ctx);
safe::Ref init_log(Arg self, Arg log_level);
safe::Ref run_forever(Arg self);
safe::Ref run_background(Arg self);

// frames.cpp: the frame handler "_on_ws_data", bound with def_op; its body
// holds its references by hand (common/exit_safe.hpp)
void def_on_ws_data(py::handle cls);
// 1 when ws is a connection that a later init replaced (its events are
// ignored), 0 when not, -1 with an error pending.
int stale_event(PyObject *self, PyObject *ws);

// stream.cpp: the other handlers of the WebSocket (_on_ws_open,
// _on_ws_close, _on_ws_error), bound with def_op
void def_on_ws_open(py::handle cls);
void def_on_ws_close(py::handle cls);
void def_on_ws_error(py::handle cls);

// threads.cpp: thread bodies, bound with def_raw_method as METH_NOARGS
// methods (pyclass.hpp), references held by hand: _signal_dispatcher,
// _tick_stock_q_dispatcher, _tick_future_q_dispatcher and _bar_q_dispatcher,
// _ws_run, _run
PyObject *signal_dispatcher(PyObject *self, PyObject *);
PyObject *tick_stock_q_dispatcher(PyObject *self, PyObject *);
PyObject *tick_future_q_dispatcher(PyObject *self, PyObject *);
PyObject *bar_q_dispatcher(PyObject *self, PyObject *);
PyObject *ws_run(PyObject *self, PyObject *);
PyObject *run(PyObject *self, PyObject *);

// subscriptions.cpp: subscriptions and REST queries
// subscribe_stock, subscribe_future, subscribe_minute_bar, subscribe_signal
// and subscribe_transaction, bound with def_op
void def_subscriptions(py::handle cls);
safe::Ref get_live_tick(Arg self, Arg codes);
safe::Ref get_minute_bar(Arg self, Arg codes);

}  // namespace quote
}  // namespace norvane
