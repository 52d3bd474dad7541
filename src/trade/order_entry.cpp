// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

const char *const doc_buy = nullptr;
const char *const doc_cancel_order = nullptr;

obj buy(obj, obj, obj, obj, py::kwargs) { not_implemented("buy"); }
obj sell(obj, obj, obj, obj, py::kwargs) { not_implemented("sell"); }
obj cancel_order(obj, obj, py::kwargs) { not_implemented("cancel_order"); }
obj get_orders(obj self) { return self.attr("_order_manager").attr("get_orders")(); }
obj create_order(obj, obj, obj, obj, obj, py::kwargs) { not_implemented("_create_order"); }
obj get_order(obj, obj) { not_implemented("_get_order"); }
obj submit_order(obj, obj) { not_implemented("_submit_order"); }
obj cancel_order_request(obj, obj) { not_implemented("_cancel_order"); }

}  // namespace trade
}  // namespace norvane
