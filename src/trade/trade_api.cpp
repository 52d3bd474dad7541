// TradeSpi and the class TradeApi: the operations in the order of the class body.
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace {
using safe::Ref;

struct TradeConsole {};


const char *const ARGS_REPORT[] = {"ctx", "report"};
const char *const ARGS_MESSAGE[] = {"ctx", "message"};
const char *const ARGS_SPI[] = {"spi"};

// The key of the security-list cache: one entry for the whole process,
// whatever the arguments. A plain CPython function (cachetools calls it on
// the thread that loads the list, which may be a client thread).
PyObject *securities_info_dict_key(PyObject *, PyObject *, PyObject *) {
    Py_INCREF(N.securities_key);
    return N.securities_key;
}

PyMethodDef securities_key_def = {
    "securities_info_dict_key",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&securities_info_dict_key)),
    METH_VARARGS | METH_KEYWORDS, nullptr};
}  // namespace

obj make_trade_spi_class() {
    obj cls = make_class("norvane.trade", "TradeSpi");
    def_fast<&no_op<0>, 0>(cls, "__init__", nullptr, "($self, /)");
    def_fast<&no_op<1>, 2>(cls, "on_place", ARGS_REPORT, "($self, /, ctx, report)");
    def_fast<&no_op<2>, 2>(cls, "on_fill", ARGS_REPORT, "($self, /, ctx, report)");
    def_fast<&no_op<3>, 2>(cls, "on_cancel", ARGS_REPORT, "($self, /, ctx, report)");
    def_fast<&no_op<4>, 2>(cls, "on_fail", ARGS_REPORT, "($self, /, ctx, report)");
    def_fast<&no_op<5>, 2>(cls, "on_error", ARGS_MESSAGE, "($self, /, ctx, message)");
    def_fast<&no_op<6>, 2>(cls, "on_connected", ARGS_MESSAGE, "($self, /, ctx, message)");
    def_fast<&no_op<7>, 2>(cls, "on_disconnected", ARGS_MESSAGE, "($self, /, ctx, message)");
    return cls;
}

obj make_trade_api_class() {
    obj cls = make_class("norvane.trade", "TradeApi");
    def_fast<&ctor, 0>(cls, "__init__", nullptr, "($self, /)");
    {
        // One cache for the whole process, whatever object loads the list.
        PyObject *key_fn = PyCFunction_NewEx(&securities_key_def, nullptr, nullptr);
        if (!key_fn) throw py::error_already_set();
        obj key = py::reinterpret_steal<obj>(key_fn);
        obj fn = load_a_stock_securities_function();
        obj cache = safe::as_object(safe::module_attr(modules().cachetools, "TTLCache"))(py::arg("maxsize") = 1, py::arg("ttl") = 18000);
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
    def_fast<&register_spi, 1>(cls, "register_spi", ARGS_SPI, "($self, /, spi)");
    def_fast<&run_forever, 0>(cls, "run_forever", nullptr, "($self, /)");
    def_fast<&run_background, 0>(cls, "run_background", nullptr, "($self, /)");
    def_raw_method(cls, "_run", &run, METH_NOARGS, "($self, /)", nullptr);
    // The console's thread body (see serve_admin_console): raw, like the loop.
    def_create_web_ui<TradeConsole>(cls, text::CONSOLE_TITLE, "_stock_account_no");
    return cls;
}

}  // namespace trade
}  // namespace norvane
