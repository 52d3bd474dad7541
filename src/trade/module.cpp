// Module body of norvane.trade, and the module's name table and module object.
#include <pybind11/pybind11.h>

#include "trade/trade.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace trade {
ModuleRef the_module;
Names N;
}  // namespace trade
}  // namespace norvane

PYBIND11_MODULE(trade, m) {
    // Imports: a missing dependency ends the import with ImportError. The
    // modules that every module uses come first, then trade's own.
    load_modules();
    for (const char *name : {"base64", "datetime", "json", "logging", "socket", "socketserver", "ssl", "threading",
                             "time", "traceback", "uuid", "requests", "urllib3"})
        m.attr(name) = py::module_::import(name);
    import_names(m, "cachetools", {"TTLCache", "cached"});
    import_names(m, "websocket", {"WebSocketApp"});
    import_names(m, "norvane.model", {"RunContext", "Order"});
    import_names(m, "norvane.pb.api_pb2",
                 {"ReportHeader", "PlacedReport", "MarginCancellationReport", "CancellationReport", "MarginFillReport",
                  "FillReport", "MarginPlacedReport"});
    import_names(m, "norvane.pb.type_pb2",
                 {"APP_ID_REPORT_PLACED", "APP_ID_REPORT_MARGIN_CANCELLATION", "APP_ID_REPORT_CANCELLATION",
                  "APP_ID_REPORT_MARGIN_FILL", "APP_ID_REPORT_FILL", "APP_ID_REPORT_MARGIN_PLACED", "RESPONSE_CODE_OK",
                  "ORDER_STATUS_PLACED", "ORDER_STATUS_FAILED", "ORDER_STATUS_PLACING"});

    // What the code looks up once, kept for the process: the module's own
    // object and its names; then the network time-outs, shared by the four
    // modules.
    load_cache(m, trade::the_module, trade::N);
    install_network_settings();
    // The order-id counter that this process and those forked from it share.
    trade::id_blocks::install();

    // The types of the declared operations, for the stubs (tools/gen_stubs.py):
    // the record the bindings below fill, placed before the classes so that
    // the module's names end with them in their order.
    m.attr("__operation_types__") = operation_types();

    // The classes, bound in this order: the module's names keep it.
    m.attr("OrderIdGenerator") = trade::make_order_id_generator_class();
    m.attr("Failed") = trade::make_failed_class();
    m.attr("Cancelled") = trade::make_cancelled_class();
    m.attr("Filled") = trade::make_filled_class();
    m.attr("Placed") = trade::make_placed_class();
    m.attr("OrderManager") = trade::make_order_manager_class();
    m.attr("TradeSpi") = trade::make_trade_spi_class();
    m.attr("TradeApi") = trade::make_trade_api_class();
    // The report stream's messages, constants and event classes, looked up
    // once the event classes exist.
    trade::bind_report_handles();

    // The module's client, the one a script shares.
    m.attr("trade_api") = m.attr("TradeApi")();
}
