// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_price = nullptr;

obj get_price(obj, obj, obj, obj, obj) { not_implemented("get_price"); }

}  // namespace data
}  // namespace norvane
