// The operations of StrategySpi, StrategyQuoteSpi and StrategyApi, declared
// once each: name, parameters with their types and defaults, result type
// (common/fast_method.hpp, "declared operations"). listeners.cpp and
// strategy_api.cpp bind them with def_op.
#pragma once

#include "common/fast_method.hpp"
#include "quote/operations.hpp"

namespace norvane {
namespace strategy {
namespace ops {

// StrategySpi.on_tick and StrategyQuoteSpi's quote callbacks are QuoteSpi's
// callbacks, declared there (quote/operations.hpp) and bound here as they are.

// StrategySpi
inline constexpr Op<1> SPI_ON_MARKET_OPEN{"on_market_open", {{"ctx", "Any"}}, "None"};
inline constexpr Op<1> SPI_ON_MARKET_CLOSE{"on_market_close", {{"ctx", "Any"}}, "None"};

// StrategyQuoteSpi
inline constexpr Op<1> QUOTE_SPI_INIT{"__init__", {{"log", "logging.Logger"}}, "None"};
inline constexpr Op<1> QUOTE_SPI_START{"init", {{"ctx", "Any"}}, "None"};
inline constexpr Op<2> GET_LISTENER_AND_TRIGGER{
    "_get_listener_and_trigger", {{"name", "str"}, {"args", "Iterable[Any]"}}, "None"};
inline constexpr Op<2> REGISTER_LISTENER{
    "register_listener", {{"name", "str"}, {"listener", "Callable[..., Any]"}}, "None"};

// StrategyApi
inline constexpr Op<0> API_INIT{"__init__", {}, "None"};
inline constexpr Op<3> API_START{"init",
                                 {{"config", "Dict[str, Any]"},
                                  {"strategy_context", "Optional[norvane.model.RunContext]", "None"},
                                  {"log_level", "Union[int, str, None]", "None"}},
                                 "None"};
inline constexpr Op<1> INIT_LOG{"_init_log", {{"log_level", "Union[int, str, None]"}}, "None"};
inline constexpr Op<0> RUN_FOREVER{"run_forever", {}, "None"};


}  // namespace ops
}  // namespace strategy
}  // namespace norvane
