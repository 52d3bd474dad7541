// TradeSpi and the class TradeApi: the operations in the order of the class body.
#include "trade/operations.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

namespace {
using safe::Ref;

struct TradeConsole {};

// The key of the security-list cache: one entry for the whole process,
// whatever the arguments. A plain CPython function (cachetools calls it on
// the thread that loads the list, which may be a client thread).
PyObject *securities_info_dict_key(PyObject *, PyObject *, PyObject *) {
    safe::raw_incref(N.securities_key);
    return N.securities_key;
}

}  // namespace

obj make_trade_spi_class() {
    obj cls = make_class("norvane.trade", "TradeSpi");
    def_no_ops<ops::SPI_INIT, ops::SPI_ON_PLACE, ops::SPI_ON_FILL, ops::SPI_ON_CANCEL, ops::SPI_ON_FAIL,
               ops::SPI_ON_ERROR, ops::SPI_ON_CONNECTED, ops::SPI_ON_DISCONNECTED>(cls);
    return cls;
}

obj make_trade_api_class() {
    obj cls = make_class("norvane.trade", "TradeApi");
    def_op<&ctor, ops::API_INIT>(cls);
    {
        // One cache for the whole process, whatever object loads the list.
        obj key = raw_function("securities_info_dict_key", c_function(&securities_info_dict_key),
                               METH_VARARGS | METH_KEYWORDS, nullptr, nullptr);
        obj fn = load_a_stock_securities_function(cls);
        obj cache = safe::as_object(safe::module_attr(modules().cachetools, "TTLCache"))(py::arg("maxsize") = 1, py::arg("ttl") = 18000);
        py::setattr(cls, "_load_A_stock_securities", cached_function(cache, key, fn));
    }
    def_get_security_info(cls);
    def_terminal_methods(cls);
    def_op<&init, ops::INIT>(cls);
    def_op<&connect_ws, ops::CONNECT_WS>(cls);
    def_ws_handlers(cls);
    def_op<&init_log, ops::INIT_LOG>(cls);
    // Its default header dictionary is made once, for every call, as a
    // default value is.
    def_static(cls, "_login", fast_op<&login, ops::LOGIN>(cls));
    def_order_entry(cls);
    def_op<&register_spi, ops::REGISTER_SPI>(cls);
    def_op<&run_forever, ops::RUN_FOREVER>(cls);
    def_op<&run_background, ops::RUN_BACKGROUND>(cls);
    def_raw_method(cls, "_run", &run, METH_NOARGS, "($self, /)", nullptr);
    // The console's thread body (see serve_admin_console): raw, like the loop.
    def_create_web_ui<TradeConsole>(cls, text::CONSOLE_TITLE, "_stock_account_no");
    return cls;
}

}  // namespace trade
}  // namespace norvane
