// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_load_a_stock_securities = nullptr;
const char *const doc_get_security_type = nullptr;
const char *const doc_get_security_exchange = nullptr;
const char *const doc_get_security_symbol = nullptr;
const char *const doc_get_security_name = nullptr;
const char *const doc_get_security_info = nullptr;
const char *const doc_instruments = nullptr;

obj make_instrument_class() {
    py::object builtins = py::module_::import("builtins");
    py::dict ns;
    ns["__module__"] = "norvane.data";
    ns["__qualname__"] = "Instrument";
    return builtins.attr("type")("Instrument", py::make_tuple(builtins.attr("dict")), ns);
}

obj load_a_stock_securities(obj) { not_implemented("load_a_stock_securities"); }

obj get_security_type(obj, obj) { not_implemented("get_security_type"); }

obj get_security_exchange(obj, obj) { not_implemented("get_security_exchange"); }

obj get_security_symbol(obj, obj) { not_implemented("get_security_symbol"); }

obj get_security_name(obj, obj) { not_implemented("get_security_name"); }

obj get_security_info(obj, obj) { not_implemented("get_security_info"); }

obj instruments(obj, obj) { not_implemented("instruments"); }

}  // namespace data
}  // namespace norvane
