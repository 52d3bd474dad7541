// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_compare_strategy_position_with_account = nullptr;

obj compare_strategy_position_with_account(obj, obj, obj, obj) { not_implemented("compare_strategy_position_with_account"); }

}  // namespace data
}  // namespace norvane
