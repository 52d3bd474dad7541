// The operations of StrategySpi, StrategyQuoteSpi and StrategyApi, declared
// once each: name, parameters with their types and defaults, result type
// (common/fast_method.hpp, "declared operations"). listeners.cpp and
// strategy_api.cpp bind them with def_op.
#pragma once

#include "common/fast_method.hpp"

namespace norvane {
namespace strategy {
namespace ops {

// What the quote client's dispatchers hand on: the snapshot of a MarketData
// frame (its stock or future member) and a BarData made from a kline record.
#define NV_STOCK_TICK "norvane.pb.Quotation_pb2.StockSnapshot"
#define NV_FUTURE_TICK "norvane.pb.Quotation_pb2.FutureSnapshot"
#define NV_TICK "Union[" NV_STOCK_TICK ", " NV_FUTURE_TICK "]"

// StrategySpi
inline constexpr Op<2> SPI_ON_TICK{"on_tick", {{"ctx", "Any"}, {"tick", NV_TICK}}, "None"};
inline constexpr Op<1> SPI_ON_MARKET_OPEN{"on_market_open", {{"ctx", "Any"}}, "None"};
inline constexpr Op<1> SPI_ON_MARKET_CLOSE{"on_market_close", {{"ctx", "Any"}}, "None"};

// StrategyQuoteSpi
inline constexpr Op<1> QUOTE_SPI_INIT{"__init__", {{"log", "logging.Logger"}}, "None"};
inline constexpr Op<1> QUOTE_SPI_START{"init", {{"ctx", "Any"}}, "None"};
inline constexpr Op<1> ON_CONNECTED{"on_connected", {{"ctx", "Any"}}, "None"};
inline constexpr Op<1> ON_DISCONNECTED{"on_disconnected", {{"ctx", "Any"}}, "None"};
inline constexpr Op<2> ON_TICK{"on_tick", {{"ctx", "Any"}, {"tick", NV_TICK}}, "None"};
inline constexpr Op<2> ON_TICK_STOCK{"on_tick_stock", {{"ctx", "Any"}, {"stock", NV_STOCK_TICK}}, "None"};
inline constexpr Op<2> ON_TICK_FUTURE{"on_tick_future", {{"ctx", "Any"}, {"future", NV_FUTURE_TICK}}, "None"};
inline constexpr Op<2> ON_MINUTE_BAR{"on_minute_bar", {{"ctx", "Any"}, {"bar", "norvane.model.BarData"}}, "None"};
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

#undef NV_STOCK_TICK
#undef NV_FUTURE_TICK
#undef NV_TICK

}  // namespace ops
}  // namespace strategy
}  // namespace norvane
