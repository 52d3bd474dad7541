// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_margin_capital = nullptr;
const char *const doc_get_capital = nullptr;
const char *const doc_get_accounts = nullptr;
const char *const doc_get_margin_positions = nullptr;
const char *const doc_get_positions = nullptr;

obj get_margin_capital(obj, obj) { not_implemented("get_margin_capital"); }

obj get_capital(obj, obj) { not_implemented("get_capital"); }

obj get_accounts(obj, obj) { not_implemented("get_accounts"); }

obj get_margin_positions(obj, obj) { not_implemented("get_margin_positions"); }

obj get_positions(obj, obj) { not_implemented("get_positions"); }

}  // namespace data
}  // namespace norvane
