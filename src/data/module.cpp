// Module body of norvane.data, and the module's object, name table and
// object cache.
#include <pybind11/pybind11.h>

#include <string>

#include "data/data.hpp"

namespace py = pybind11;
using namespace norvane;

namespace norvane {
namespace data {
ModuleRef the_module;
Names N;
Objects O;

void load_objects() {
    O.pandas = keep(py::module_::import("pandas"));
    O.os = keep(py::module_::import("os"));
    O.io = keep(py::module_::import("io"));
    O.ast = keep(py::module_::import("ast"));
    O.urllib_parse = keep(py::module_::import("urllib.parse"));
    O.urllib_request = keep(py::module_::import("urllib.request"));
    O.collections_abc = keep(py::module_::import("collections.abc"));
    O.concurrent_futures = keep(py::module_::import("concurrent.futures"));
}
}  // namespace data
}  // namespace norvane

PYBIND11_MODULE(data, m) {
    // Modules: a missing dependency ends the import with ImportError. The
    // modules that every module uses come first, then data's own; a dotted
    // one is bound under its top-level name.
    load_modules();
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

    // Names: the module's own object and its names, kept for the process.
    load_cache(m, data::the_module, data::N);

    // Objects: the modules only data's code uses, imported once.
    data::load_objects();

    // Network settings: the time-outs, shared by the four modules.
    install_network_settings();

    // The log format, installed on the root logger.
    m.attr("FORMAT") = safe::LOG_FORMAT;
    safe::basic_config();

    // Classes, bound in this order (the factor table first): the module's
    // names keep it.
    m.attr("_FINANCE_FACTOR_DICT") = data::build_finance_factor_dict();
    m.attr("Instrument") = data::make_instrument_class();
    py::object cls = data::make_data_api_class();
    m.attr("DataApi") = cls;

    // Singletons: the module's client, the one a script shares.
    m.attr("data_api") = cls();

    // The types of the declared operations, for the stubs (tools/gen_stubs.py).
    m.attr("__operation_types__") = operation_types();
}
