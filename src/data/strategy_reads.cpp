// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_strategy_positions = nullptr;
const char *const doc_get_strategy_trades = nullptr;
const char *const doc_get_strategy_orders = nullptr;
const char *const doc_get_strategy_capital = nullptr;
const char *const doc_get_strategy_tasks = nullptr;

obj get_strategy_positions(obj, obj, obj) { not_implemented("get_strategy_positions"); }

obj get_strategy_trades(obj, obj, obj) { not_implemented("get_strategy_trades"); }

obj get_strategy_orders(obj, obj, obj) { not_implemented("get_strategy_orders"); }

obj get_strategy_capital(obj, obj, obj) { not_implemented("get_strategy_capital"); }

obj get_strategy_tasks(obj, obj, obj, obj, obj, obj) { not_implemented("get_strategy_tasks"); }

}  // namespace data
}  // namespace norvane
