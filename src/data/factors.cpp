// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_factor = nullptr;
const char *const doc_load_factor_info = nullptr;

obj build_finance_factor_dict() { return py::dict(); }

obj get_factor(obj, obj, obj, obj, obj) { not_implemented("get_factor"); }

obj load_factor_info(obj, obj, obj, obj, obj, obj) { not_implemented("load_factor_info"); }

}  // namespace data
}  // namespace norvane
