// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_get_ticks = nullptr;
const char *const doc_get_position_limit_low_codes = nullptr;
const char *const doc_get_position_limit_high_codes = nullptr;
const char *const doc_get_live_tick = nullptr;
const char *const doc_get_live_price = nullptr;
const char *const doc_get_live_price_dict = nullptr;
const char *const doc_get_min_buy_share = nullptr;

obj get_ticks(obj, obj) { not_implemented("get_ticks"); }

obj get_position_limit_low_codes(obj, obj) { not_implemented("get_position_limit_low_codes"); }

obj get_position_limit_high_codes(obj, obj) { not_implemented("get_position_limit_high_codes"); }

obj get_live_tick(obj, obj) { not_implemented("get_live_tick"); }

obj get_live_price(obj, obj) { not_implemented("get_live_price"); }

obj get_live_price_dict(obj, obj) { not_implemented("get_live_price_dict"); }

obj get_min_buy_share(obj) { not_implemented("get_min_buy_share"); }

}  // namespace data
}  // namespace norvane
