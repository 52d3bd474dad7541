// Not built yet: each operation raises NotImplementedError.
#include "common/pyutil.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

obj run_forever(obj) { not_implemented("run_forever"); }
obj run_background(obj) { not_implemented("run_background"); }
obj run(obj) { not_implemented("_run"); }
obj create_web_ui(obj, obj) { not_implemented("_create_web_ui"); }

}  // namespace trade
}  // namespace norvane
