// Not built yet: the report connection is opened by a later step; until
// then init ends without one.
#include "common/pyutil.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

void bind_report_handles() {}
obj connect_ws(obj) { return py::none(); }
obj on_ws_open(obj, obj) { not_implemented("_on_ws_open"); }
obj ws_run(obj) { not_implemented("_ws_run"); }
obj on_ws_data(obj, obj, obj, obj, obj) { not_implemented("_on_ws_data"); }
obj on_ws_close(obj, obj, obj, obj) { not_implemented("_on_ws_close"); }
obj on_ws_error(obj, obj, obj) { not_implemented("_on_ws_error"); }

}  // namespace trade
}  // namespace norvane
