// Module body of norvane.data.
#include <pybind11/pybind11.h>

#include "common/net.hpp"
#include "common/pycache.hpp"
#include "common/exit_safe.hpp"
#include "data/data_api.hpp"
#include "data/texts.hpp"

namespace py = pybind11;
using namespace norvane;

PYBIND11_MODULE(data, m) {
    py::options options;
    options.disable_function_signatures();

    load_cache(m, data::the_module, data::N);

    // 1. Imports; a missing dependency ends the import with ImportError.
    for (const char *name : {"concurrent.futures", "datetime", "json", "logging", "socket", "ssl", "time", "uuid"}) {
        py::module_ mod = py::module_::import(name);
        std::string top(name);
        top = top.substr(0, top.find('.'));
        m.attr(top.c_str()) = py::module_::import(top.c_str());
        (void)mod;
    }
    py::module_::import("os.path");
    m.attr("os") = py::module_::import("os");
    import_names(m, "collections.abc", {"Iterable"});
    import_names(m, "concurrent.futures", {"ThreadPoolExecutor"});
    m.attr("pd") = py::module_::import("pandas");
    m.attr("requests") = py::module_::import("requests");
    import_names(m, "cachetools", {"cached", "TTLCache"});
    data::load_objects();
    install_network_settings();

    // 2. The log format, installed on the root logger.
    m.attr("FORMAT") = safe::LOG_FORMAT;
    safe::basic_config();

    // 3.-6.
    m.attr("_FINANCE_FACTOR_DICT") = data::build_finance_factor_dict();
    m.attr("Instrument") = data::make_instrument_class();
    py::object cls = data::make_data_api_class();
    m.attr("DataApi") = cls;
    m.attr("data_api") = cls();
}
