// Module body of norvane.trade, and the module's object, name table and
// object cache.
#include <pybind11/pybind11.h>

#include <utility>

#include "trade/trade.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace trade {
ModuleRef the_module;
Names N;
Objects O;

void load_objects() {
    py::module_ m = the_module.get();
    load_json_frame();
    O.json_dumps = keep(safe::as_object(safe::module_attr(modules().json, "dumps")));
    O.b64decode = keep(py::module_::import("base64").attr("urlsafe_b64decode"));
    O.a2b_base64 = keep(py::module_::import("binascii").attr("a2b_base64"));
    O.header_cls = keep(m.attr("ReportHeader"));
    const std::pair<const char *, const char *> kinds[6] = {
        {"APP_ID_REPORT_PLACED", "PlacedReport"},
        {"APP_ID_REPORT_MARGIN_PLACED", "MarginPlacedReport"},
        {"APP_ID_REPORT_FILL", "FillReport"},
        {"APP_ID_REPORT_MARGIN_FILL", "MarginFillReport"},
        {"APP_ID_REPORT_CANCELLATION", "CancellationReport"},
        {"APP_ID_REPORT_MARGIN_CANCELLATION", "MarginCancellationReport"}};
    const Kind kind_of[6] = {PLACEMENT, PLACEMENT, FILL, FILL, CANCELLATION, MARGIN_CANCELLATION};
    for (int i = 0; i < 6; ++i) {
        O.kinds[i].api_id = m.attr(kinds[i].first).cast<long>();
        O.kinds[i].cls = keep(m.attr(kinds[i].second));
        O.kinds[i].kind = kind_of[i];
    }
    O.ok = m.attr("RESPONSE_CODE_OK").cast<long>();
    O.placing = m.attr("ORDER_STATUS_PLACING").cast<long>();
    O.placed = m.attr("ORDER_STATUS_PLACED").cast<long>();
    O.failed = m.attr("ORDER_STATUS_FAILED").cast<long>();
    O.zero = keep(py::int_(0));
    O.one = keep(py::int_(1));
}
}  // namespace trade
}  // namespace norvane

PYBIND11_MODULE(trade, m) {
    // Modules: a missing dependency ends the import with ImportError. The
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

    // Names: the module's own object and its names, kept for the process.
    load_cache(m, trade::the_module, trade::N);

    // Objects: what the report stream looks up once (the event classes are
    // kept as the classes below are made).
    trade::load_objects();

    // Network settings: the time-outs, shared by the four modules.
    install_network_settings();
    // The order-id counter that this process and those forked from it share.
    trade::id_blocks::install();

    // Classes, bound in this order: the module's names keep it.
    m.attr("OrderIdGenerator") = trade::make_order_id_generator_class();
    m.attr("Failed") = trade::make_failed_class();
    m.attr("Cancelled") = trade::make_cancelled_class();
    m.attr("Filled") = trade::make_filled_class();
    m.attr("Placed") = trade::make_placed_class();
    m.attr("OrderManager") = trade::make_order_manager_class();
    m.attr("TradeSpi") = trade::make_trade_spi_class();
    py::object cls = trade::make_trade_api_class();
    m.attr("TradeApi") = cls;

    // Singletons: the module's client, the one a script shares.
    m.attr("trade_api") = cls();

    // The types of the declared operations, for the stubs (tools/gen_stubs.py).
    m.attr("__operation_types__") = operation_types();
}
