// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_post_signal = nullptr;

obj post_signal(obj, obj, obj, obj) { not_implemented("post_signal"); }

}  // namespace data
}  // namespace norvane
