// Module body of norvane.quote, and the module's object, name table and
// object cache.
#include <pybind11/pybind11.h>

#include <string>

#include "quote/quote.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace quote {
ModuleRef the_module;
Names N;
Objects O;

void load_objects() {
    py::object md = py::module_::import("norvane.pb.Quotation_pb2").attr("MarketData");
    O.MarketData = keep(md);
    O.STOCK = keep(md.attr("Type").attr("Value")("STOCK"));
    O.FUTURE = keep(md.attr("Type").attr("Value")("FUTURE"));
    O.WebSocketApp = keep(py::module_::import("websocket").attr("WebSocketApp"));
    load_json_frame();
    O.zmq = keep(py::module_::import("zmq"));
    O.NOBLOCK = keep(safe::as_object(safe::module_attr(O.zmq, "NOBLOCK")));
    O.Again = keep(safe::as_object(safe::module_attr(O.zmq, "Again")));
    O.one = keep(py::int_(1));
    O.two = keep(py::int_(2));
    O.model = keep(py::module_::import("norvane.model"));
    make_waker_registry();
}
}  // namespace quote
}  // namespace norvane

PYBIND11_MODULE(quote, m) {
    // Modules: a missing dependency, or a norvane.model without the names the
    // client uses, ends the import with ImportError. The modules that every
    // module uses come first, then quote's own.
    load_modules();
    for (const char *name : {"datetime", "json", "logging", "threading", "time", "traceback", "collections",
                             "requests", "urllib3", "urllib3.util", "zmq", "websocket", "norvane.pb.Quotation_pb2",
                             "norvane.model"}) {
        py::module_::import(name);
    }
    py::module_ model = py::module_::import("norvane.model");
    for (const char *name : {"RunContext", "BarData"}) {
        if (!py::hasattr(model, name)) {
            std::string msg =
                std::string(quote::text::MSG_CANNOT_IMPORT) + name + quote::text::MSG_CANNOT_IMPORT_FROM_MODEL;
            PyErr_SetString(PyExc_ImportError, msg.c_str());
            throw py::error_already_set();
        }
    }

    // Names: the module's own object and its names, kept for the process.
    load_cache(m, quote::the_module, quote::N);

    // Objects: those of the hot path, looked up once.
    quote::load_objects();

    // Network settings: the time-outs, shared by the four modules.
    install_network_settings();

    // Classes, bound in this order: the module's names keep it.
    m.attr("QuoteSpi") = quote::make_quote_spi_class();
    py::object cls = quote::make_quote_api_class();
    m.attr("QuoteApi") = cls;

    // Singletons: the module's client, the one a script shares.
    m.attr("quote_api") = cls();

    // The types of the declared operations, for the stubs (tools/gen_stubs.py).
    m.attr("__operation_types__") = operation_types();
}
