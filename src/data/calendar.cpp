// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {

const char *const doc_load_trade_date = nullptr;
const char *const doc_get_trade_date = nullptr;
const char *const doc_get_trading_dates = nullptr;
const char *const doc_get_prev_trade_date = nullptr;
const char *const doc_get_last_trade_date = nullptr;
const char *const doc_get_next_trade_date = nullptr;

obj load_trade_date(obj, obj) { not_implemented("load_trade_date"); }

obj get_trade_date(obj, obj, obj, obj) { not_implemented("get_trade_date"); }

obj get_trading_dates(obj, obj, obj, obj) { not_implemented("get_trading_dates"); }

obj get_prev_trade_date(obj, obj, obj) { not_implemented("get_prev_trade_date"); }

obj get_last_trade_date(obj, obj, obj) { not_implemented("get_last_trade_date"); }

obj get_next_trade_date(obj, obj, obj) { not_implemented("get_next_trade_date"); }

}  // namespace data
}  // namespace norvane
