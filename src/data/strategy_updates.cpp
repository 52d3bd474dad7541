// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_update_strategy_position = nullptr;
const char *const doc_update_strategy_capital = nullptr;

obj update_strategy_position(obj, obj, obj, obj) { not_implemented("update_strategy_position"); }

obj update_strategy_capital(obj, obj, obj, obj) { not_implemented("update_strategy_capital"); }

}  // namespace data
}  // namespace norvane
