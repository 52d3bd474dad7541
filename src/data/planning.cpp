// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_calculate_target_position = nullptr;
const char *const doc_calculate_order_plan = nullptr;

obj calculate_target_position(obj, obj, obj) { not_implemented("calculate_target_position"); }

obj calculate_order_plan(obj, obj, obj, obj, obj, obj) { not_implemented("calculate_order_plan"); }

}  // namespace data
}  // namespace norvane
