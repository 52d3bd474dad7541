// Module body of norvane.trade: imports, the classes in order, trade_api.
#include <pybind11/pybind11.h>

#include "common/net.hpp"
#include "common/pyutil.hpp"
#include "trade/trade.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace trade {
namespace {
PyObject *g_module = nullptr;  // a strong reference kept for the process
}  // namespace

py::module_ module() { return py::reinterpret_borrow<py::module_>(g_module); }

py::handle module_handle() { return g_module; }

void set_module(py::module_ m) {
    g_module = m.ptr();
    Py_INCREF(g_module);
}
}  // namespace trade
}  // namespace norvane

PYBIND11_MODULE(trade, m) {
    py::options options;
    options.disable_function_signatures();
    trade::set_module(m);

    // 1. Imports; a missing one ends the import with ImportError.
    for (const char *name : {"base64", "datetime", "json", "logging", "socket", "socketserver", "ssl", "threading",
                             "time", "traceback", "uuid", "requests", "urllib3"})
        m.attr(name) = py::module_::import(name);
    m.attr("TTLCache") = import_attr("cachetools", "TTLCache");
    m.attr("cached") = import_attr("cachetools", "cached");
    m.attr("WebSocketApp") = import_attr("websocket", "WebSocketApp");
    m.attr("RunContext") = import_attr("norvane.model", "RunContext");
    m.attr("Order") = import_attr("norvane.model", "Order");
    for (const char *name : {"ReportHeader", "PlacedReport", "MarginCancellationReport", "CancellationReport",
                             "MarginFillReport", "FillReport", "MarginPlacedReport"})
        m.attr(name) = import_attr("norvane.pb.api_pb2", name);
    for (const char *name : {"APP_ID_REPORT_PLACED", "APP_ID_REPORT_MARGIN_CANCELLATION", "APP_ID_REPORT_CANCELLATION",
                             "APP_ID_REPORT_MARGIN_FILL", "APP_ID_REPORT_FILL", "APP_ID_REPORT_MARGIN_PLACED",
                             "RESPONSE_CODE_OK", "ORDER_STATUS_PLACED", "ORDER_STATUS_FAILED", "ORDER_STATUS_PLACING"})
        m.attr(name) = import_attr("norvane.pb.type_pb2", name);
    install_network_settings();

    // 2. Classes, in order.
    m.attr("OrderIdGenerator") = trade::make_order_id_generator_class();
    m.attr("Failed") = trade::make_failed_class();
    m.attr("Cancelled") = trade::make_cancelled_class();
    m.attr("Filled") = trade::make_filled_class();
    m.attr("Placed") = trade::make_placed_class();
    m.attr("OrderManager") = trade::make_order_manager_class();
    m.attr("TradeSpi") = trade::make_trade_spi_class();
    m.attr("TradeApi") = trade::make_trade_api_class();

    trade::bind_report_handles();

    // 3. The module object.
    m.attr("trade_api") = m.attr("TradeApi")();
}
