// The classes QuoteSpi and QuoteApi: QuoteApi's operations bound in the order
// of the class body, its construction and register_spi.
#include "common/fast_method.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "quote/quote_api.hpp"
#include "quote/raw.hpp"

namespace norvane {
namespace quote {

Names N;
Objects O;

namespace {
unsigned long main_ident = 0;
}

unsigned long main_thread_ident() { return main_ident; }

namespace {
struct QuoteApiInit {};
}  // namespace

void load_objects() {
    main_ident = module_attr(modules().threading, "main_thread")().attr("ident").cast<unsigned long>();
    N.load();
    py::object md = py::module_::import("norvane.pb.Quotation_pb2").attr("MarketData");
    O.MarketData = keep(md);
    O.STOCK = keep(md.attr("Type").attr("Value")("STOCK"));
    O.FUTURE = keep(md.attr("Type").attr("Value")("FUTURE"));
    O.WebSocketApp = keep(py::module_::import("websocket").attr("WebSocketApp"));
    O.json_loads = keep(module_attr(modules().json, "loads"));
    O.zmq = keep(py::module_::import("zmq"));
    O.NOBLOCK = keep(module_attr(O.zmq, "NOBLOCK"));
    O.Again = keep(module_attr(O.zmq, "Again"));
    O.one = keep(py::int_(1));
    O.two = keep(py::int_(2));
    O.model = keep(py::module_::import("norvane.model"));
}

obj make_quote_spi_class() {
    obj cls = make_class("norvane.quote", "QuoteSpi");
    auto nothing1 = [](obj, obj) { return py::none(); };
    auto nothing2 = [](obj, obj, obj) { return py::none(); };
    using py::arg;
    def_method(cls, "on_init", nothing1, "(self, /, ctx)", nullptr, arg("ctx"));
    def_method(cls, "on_connected", nothing1, "(self, /, ctx)", nullptr, arg("ctx"));
    def_method(cls, "on_disconnected", nothing1, "(self, /, ctx)", nullptr, arg("ctx"));
    def_method(cls, "on_tick_stock", nothing2, "(self, /, ctx, stock)", nullptr, arg("ctx"), arg("stock"));
    def_method(cls, "on_tick_future", nothing2, "(self, /, ctx, future)", nullptr, arg("ctx"), arg("future"));
    def_method(cls, "on_tick", nothing2, "(self, /, ctx, tick)", nullptr, arg("ctx"), arg("tick"));
    def_method(cls, "on_error", nothing2, "(self, /, ctx, error)", nullptr, arg("ctx"), arg("error"));
    def_method(cls, "on_minute_bar", nothing2, "(self, /, ctx, bar)", nullptr, arg("ctx"), arg("bar"));
    def_method(cls, "on_signal", nothing2, "(self, /, ctx, signal)", nullptr, arg("ctx"), arg("signal"));
    return cls;
}

void ctor(obj self, obj on_tick, obj on_minute_bar, obj on_tick_future, obj /*on_tick_etf*/, obj on_tick_stock,
          obj on_quote_connected, obj on_quote_disconnected, obj on_signal, obj on_init, obj on_error,
          obj debug) {
    py::setattr(self, "_log_level", module_attr(modules().logging, truthy(debug) ? "DEBUG" : "WARN"));
    py::setattr(self, "_config", py::dict());
    py::setattr(self, "_log", py::none());
    py::setattr(self, "_ctx", py::none());
    py::setattr(self, "_token", py::none());
    obj deque = module_attr(modules().collections, "deque");
    py::setattr(self, "_bar_q", deque(py::arg("maxlen") = 2048));
    py::setattr(self, "_tick_stock_q", deque(py::arg("maxlen") = 2048));
    py::setattr(self, "_tick_future_q", deque(py::arg("maxlen") = 2048));
    py::setattr(self, "_ready", py::bool_(false));
    py::setattr(self, "_zmq_context", module_attr(O.zmq, "Context")());
    py::setattr(self, "_on_quote_connected", on_quote_connected);
    py::setattr(self, "_on_quote_disconnected", on_quote_disconnected);
    py::setattr(self, "_on_tick", on_tick);
    py::setattr(self, "_on_error", on_error);
    py::setattr(self, "_on_tick_stock", on_tick_stock);
    py::setattr(self, "_on_tick_future", on_tick_future);
    py::setattr(self, "_on_minute_bar", on_minute_bar);
    py::setattr(self, "_on_signal", on_signal);
    py::setattr(self, "_on_init", on_init);
}

obj register_spi(obj self, obj spi) {
    // Read and stored one by one: a missing attribute stops the registration
    // with AttributeError, the stores before it done.
    static const char *const pairs[][2] = {
        {"on_tick", "_on_tick"},
        {"on_connected", "_on_quote_connected"},
        {"on_disconnected", "_on_quote_disconnected"},
        {"on_tick_stock", "_on_tick_stock"},
        {"on_minute_bar", "_on_minute_bar"},
        {"on_tick_future", "_on_tick_future"},
        {"on_signal", "_on_signal"},
        {"on_init", "_on_init"},
    };
    for (const auto &p : pairs) py::setattr(self, p[1], spi.attr(p[0]));
    return py::none();
}

obj make_quote_api_class() {
    using py::arg;
    obj none = py::none();
    obj cls = make_class("norvane.quote", "QuoteApi");

    def_init<QuoteApiInit>(
        cls,
        [](obj self, obj on_tick, obj on_minute_bar, obj on_tick_future, obj on_tick_etf, obj on_tick_stock,
           obj on_quote_connected, obj on_quote_disconnected, obj on_signal, obj on_init, obj on_error,
           obj debug) {
            ctor(self, on_tick, on_minute_bar, on_tick_future, on_tick_etf, on_tick_stock, on_quote_connected,
                 on_quote_disconnected, on_signal, on_init, on_error, debug);
        },
        "(self, /, on_tick=None, on_minute_bar=None, on_tick_future=None, on_tick_etf=None, on_tick_stock=None, "
        "on_quote_connected=None, on_quote_disconnected=None, on_signal=None, on_init=None, on_error=None, "
        "debug=False)",
        arg("self"), arg("on_tick") = none, arg("on_minute_bar") = none, arg("on_tick_future") = none,
        arg("on_tick_etf") = none, arg("on_tick_stock") = none, arg("on_quote_connected") = none,
        arg("on_quote_disconnected") = none, arg("on_signal") = none, arg("on_init") = none,
        arg("on_error") = none, arg("debug") = false);
    static const char *const login_args[] = {"gateway_url", "username", "password"};
    def_static(cls, "_login", fast_function<&login, 3>("_login", login_args, "(gateway_url, username, password)"));
    static const char *const init_args[] = {"config", "log_level", "ctx"};
    static PyObject *const init_defaults[] = {nullptr, Py_None, Py_None};
    def_fast<&init, 3>(cls, "init", init_args, init_defaults, "($self, /, config, log_level=None, ctx=None)");
    def_method_def(cls, def_signal_dispatcher);
    def_method_def(cls, def_tick_stock_q_dispatcher);
    def_method_def(cls, def_tick_future_q_dispatcher);
    def_method_def(cls, def_bar_q_dispatcher);
    def_on_ws_open(cls);
    def_method_def(cls, def_ws_run);
    def_method_def(cls, def_on_ws_data);
    def_on_ws_close(cls);
    def_on_ws_error(cls);
    static const char *const init_log_args[] = {"log_level"};
    def_fast<&init_log, 1>(cls, "_init_log", init_log_args, "($self, /, log_level)");
    def_method(cls, "register_spi", &register_spi, "(self, /, spi)", nullptr, arg("spi"));
    def_method(cls, "run_forever", &run_forever, "(self, /)", nullptr);
    def_method(cls, "run_background", &run_background, "(self, /)", nullptr);
    def_method_def(cls, def_run);
    def_subscriptions(cls);
    def_method(cls, "get_live_tick", &get_live_tick, "(self, /, codes)", doc_get_live_tick, arg("codes"));
    def_method(cls, "get_minute_bar", &get_minute_bar, "(self, /, codes)", doc_get_minute_bar, arg("codes"));
    return cls;
}

}  // namespace quote
}  // namespace norvane
