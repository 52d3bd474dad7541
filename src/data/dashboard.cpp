// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_strategy_dashboard = nullptr;

obj strategy_dashboard(obj) { not_implemented("strategy_dashboard"); }

}  // namespace data
}  // namespace norvane
