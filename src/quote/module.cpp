// Module body of norvane.quote.
#include <pybind11/pybind11.h>

#include <string>

#include "common/net.hpp"
#include "quote/quote_api.hpp"

namespace py = pybind11;
using namespace norvane;

PYBIND11_MODULE(quote, m) {
    py::options options;
    options.disable_function_signatures();
    load_modules();

    // 1. Imports; a missing dependency ends the import with ImportError.
    for (const char *name : {"datetime", "json", "logging", "threading", "time", "traceback", "collections",
                             "requests", "urllib3", "urllib3.util", "zmq", "websocket", "norvane.pb.Quotation_pb2",
                             "norvane.model"}) {
        py::module_::import(name);
    }
    py::module_ model = py::module_::import("norvane.model");
    for (const char *name : {"RunContext", "BarData"}) {
        if (!py::hasattr(model, name)) {
            std::string msg = std::string(quote::text::MSG_CANNOT_IMPORT) + name + quote::text::MSG_CANNOT_IMPORT_FROM_MODEL;
            PyErr_SetString(PyExc_ImportError, msg.c_str());
            throw py::error_already_set();
        }
    }
    install_network_settings();
    quote::load_objects();

    // 2. The classes, 3. the module object.
    m.attr("QuoteSpi") = quote::make_quote_spi_class();
    py::object cls = quote::make_quote_api_class();
    m.attr("QuoteApi") = cls;
    m.attr("quote_api") = cls();
}
