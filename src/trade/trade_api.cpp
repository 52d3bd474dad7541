// TradeSpi and the class TradeApi: the operations in the order of the class body.
#include "common/console.hpp"
#include "common/fast_method.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "common/terminal.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace {
using py::arg;

struct TradeSpiInit {};
struct TradeApiInit {};
struct TradeConsole {};

obj nothing2(obj, obj, obj) { return py::none(); }
}  // namespace

obj make_trade_spi_class() {
    obj cls = make_class("norvane.trade", "TradeSpi");
    def_init<TradeSpiInit>(cls, [](obj) {}, "($self, /)");
    def_method(cls, "on_place", &nothing2, "(self, /, ctx, report)", nullptr, arg("ctx"), arg("report"));
    def_method(cls, "on_fill", &nothing2, "(self, /, ctx, report)", nullptr, arg("ctx"), arg("report"));
    def_method(cls, "on_cancel", &nothing2, "(self, /, ctx, report)", nullptr, arg("ctx"), arg("report"));
    def_method(cls, "on_fail", &nothing2, "(self, /, ctx, report)", nullptr, arg("ctx"), arg("report"));
    def_method(cls, "on_error", &nothing2, "(self, /, ctx, message)", nullptr, arg("ctx"), arg("message"));
    def_method(cls, "on_connected", &nothing2, "(self, /, ctx, message)", nullptr, arg("ctx"), arg("message"));
    def_method(cls, "on_disconnected", &nothing2, "(self, /, ctx, message)", nullptr, arg("ctx"),
               arg("message"));
    return cls;
}

obj make_trade_api_class() {
    obj none = py::none();
    obj cls = make_class("norvane.trade", "TradeApi");
    def_init<TradeApiInit>(cls, &ctor, "($self, /)");
    {
        // One cache for the whole process, whatever object loads the list.
        obj key = py::cpp_function([](py::args, py::kwargs) { return py::str("securities_info_dict"); },
                                   py::name("securities_info_dict_key"));
        obj fn = load_a_stock_securities_function();
        obj cache = module_attr(modules().cachetools, "TTLCache")(py::arg("maxsize") = 1, py::arg("ttl") = 18000);
        py::setattr(cls, "_load_A_stock_securities", cached_function(cache, key, fn));
    }
    def_get_security_info(cls);
    def_terminal_methods(cls);
    static const char *const init_args[] = {"config", "ctx", "log_level"};
    static PyObject *const init_defaults[] = {nullptr, Py_None, Py_None};
    def_fast<&init, 3>(cls, "init", init_args, init_defaults, "($self, /, config, ctx=None, log_level=None)");
    static const char *const no_args[] = {nullptr};
    def_fast<&connect_ws, 0>(cls, "_connect_ws", no_args, "($self, /)");
    def_ws_handlers(cls);
    static const char *const init_log_args[] = {"log_level"};
    def_fast<&init_log, 1>(cls, "_init_log", init_log_args, "($self, /, log_level)");
    {
        // One default header dictionary for every call, as a default value is.
        py::dict default_headers;
        default_headers["Content-Type"] = "application/json";
        static const char *const login_args[] = {"gateway_url", "username", "password", "headers"};
        static PyObject *const login_defaults[] = {nullptr, nullptr, nullptr, keep(std::move(default_headers))};
        def_static(cls, "_login",
                   fast_function<&login, 4>(
                       "_login", login_args, login_defaults,
                       "(gateway_url, username, password, headers={'Content-Type': 'application/json'})"));
    }
    def_order_entry(cls);
    def_method(cls, "register_spi", &register_spi, "(self, /, spi)", nullptr, arg("spi"));
    def_method(cls, "run_forever", &run_forever, "(self, /)", nullptr);
    def_method(cls, "run_background", &run_background, "(self, /)", nullptr);
    def_raw_method(cls, "_run", &run, METH_NOARGS, "($self, /)", nullptr);
    // The console's thread body (see serve_admin_console): raw, like the loop.
    def_create_web_ui<TradeConsole>(cls, text::CONSOLE_TITLE, "_stock_account_no");
    return cls;
}

}  // namespace trade
}  // namespace norvane
