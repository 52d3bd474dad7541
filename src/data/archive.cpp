// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_archive_strategy_task = nullptr;

obj archive_strategy_task(obj, obj, obj, obj, obj, obj, obj, obj, obj, obj, obj) { not_implemented("archive_strategy_task"); }

}  // namespace data
}  // namespace norvane
