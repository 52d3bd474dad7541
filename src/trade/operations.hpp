// The operations of the trade module's classes, declared once each: name,
// parameters with their types and defaults, result type and documentation
// (common/fast_method.hpp, "declared operations"). The files that bind them
// use def_op / fast_op with these declarations.
#pragma once

#include "common/fast_method.hpp"
#include "common/ws_app.hpp"

namespace norvane {
namespace trade {
namespace ops {

// The reports of the report stream (norvane.pb.api_pb2) and the events made
// from them, which the order book and the TradeSpi callbacks are handed.
#define NV_PB "norvane.pb.api_pb2."
#define NV_PLACED_REPORT "Union[" NV_PB "PlacedReport, " NV_PB "MarginPlacedReport]"
#define NV_FILL_REPORT "Union[" NV_PB "FillReport, " NV_PB "MarginFillReport]"
#define NV_CANCEL_REPORT "Union[" NV_PB "CancellationReport, " NV_PB "MarginCancellationReport]"
// A refused placement or cancellation; None for an order the gateway refused
// at submission.
#define NV_FAILED_REPORT                                                                                      \
    "Optional[Union[" NV_PB "PlacedReport, " NV_PB "MarginPlacedReport, " NV_PB "CancellationReport, " NV_PB \
    "MarginCancellationReport]]"
#define NV_ORDER "norvane.model.Order"
#define NV_BOOK "Dict[str, " NV_ORDER "]"
#define NV_SECURITY "Dict[str, Any]"
#define NV_LOG_LEVEL "Union[int, str, None]"

// OrderIdGenerator
inline constexpr Op<0> ID_GENERATOR_INIT{"__init__", {}, "None"};
inline constexpr Op<0> GEN_ORDER_ID{"gen_order_id", {}, "str"};

// The events: Failed, Cancelled, Filled, Placed.
inline constexpr Op<3> FAILED_INIT{
    "__init__", {{"order_id", "str"}, {"report", NV_FAILED_REPORT}, {"reason", "str", "''"}}, "None"};
inline constexpr Op<2> CANCELLED_INIT{"__init__", {{"order_id", "str"}, {"report", NV_CANCEL_REPORT}}, "None"};
inline constexpr Op<2> FILLED_INIT{"__init__", {{"original_id", "str"}, {"report", NV_FILL_REPORT}}, "None"};
inline constexpr Op<3> PLACED_INIT{
    "__init__", {{"original_id", "str"}, {"exchange_id", "str"}, {"report", NV_PLACED_REPORT}}, "None"};
inline constexpr Op<0> EVENT_REPR{"__repr__", {}, "str"};

// OrderManager
inline constexpr Op<0> MANAGER_NEW{"__init__", {}, "None"};
inline constexpr Op<1> ORDER_PLACED{"order_placed", {{"placed_report", "norvane.trade.Placed"}}, "None"};
inline constexpr Op<1> ORDER_FILL{"order_fill", {{"filled", "norvane.trade.Filled"}}, "None"};
inline constexpr Op<1> ORDER_FAILED{"order_failed", {{"failed", "norvane.trade.Failed"}}, "None"};
inline constexpr Op<1> ORDER_CANCELLED{"order_cancelled", {{"cancelled", "norvane.trade.Cancelled"}}, "None"};
inline constexpr Op<4, true> MANAGER_CREATE_ORDER{
    "__create_order__",
    {{"code", "str"}, {"volume", "int"}, {"price", "float"}, {"order_side", "int"}},
    NV_ORDER};
inline constexpr Op<2> MANAGER_INIT{
    "init",
    {{"ctx", "Any"}, {"get_security_info", "Optional[Callable[[str], Optional[" NV_SECURITY "]]]", "None"}},
    "None"};
inline constexpr Op<1> MANAGER_GET_ORDER{"get_order", {{"order_id", "str"}}, "Optional[" NV_ORDER "]"};
inline constexpr Op<0, true> MANAGER_GET_ORDERS{"get_orders", {}, NV_BOOK, nullptr, "Any", "kargs"};
inline constexpr Op<1> GET_SECURITY_EXCHANGE{"get_security_exchange", {{"code", "str"}}, "int"};

// TradeSpi: the callbacks a registered listener may define (ctx is the
// client's context).
inline constexpr Op<0> SPI_INIT{"__init__", {}, "None"};
inline constexpr Op<2> SPI_ON_PLACE{"on_place", {{"ctx", "Any"}, {"report", "norvane.trade.Placed"}}, "None"};
inline constexpr Op<2> SPI_ON_FILL{"on_fill", {{"ctx", "Any"}, {"report", "norvane.trade.Filled"}}, "None"};
inline constexpr Op<2> SPI_ON_CANCEL{"on_cancel", {{"ctx", "Any"}, {"report", "norvane.trade.Cancelled"}}, "None"};
inline constexpr Op<2> SPI_ON_FAIL{"on_fail", {{"ctx", "Any"}, {"report", "norvane.trade.Failed"}}, "None"};
inline constexpr Op<2> SPI_ON_ERROR{"on_error", {{"ctx", "Any"}, {"message", "BaseException"}}, "None"};
inline constexpr Op<2> SPI_ON_CONNECTED{"on_connected", {{"ctx", "Any"}, {"message", "str"}}, "None"};
inline constexpr Op<2> SPI_ON_DISCONNECTED{"on_disconnected", {{"ctx", "Any"}, {"message", "str"}}, "None"};

// TradeApi, in the order of the class body.
inline constexpr Op<0> API_INIT{"__init__", {}, "None"};
inline constexpr Op<1> GET_SECURITY_INFO{"get_security_info", {{"code", "str"}}, "Optional[" NV_SECURITY "]"};
inline constexpr Op<3> INIT{"init",
                            {{"config", "Dict[str, Any]"},
                             {"ctx", "Optional[norvane.model.RunContext]", "None"},
                             {"log_level", NV_LOG_LEVEL, "None"}},
                            "None"};
inline constexpr Op<0> CONNECT_WS{"_connect_ws", {}, "None"};
// the WebSocket app's events (common/ws_app.hpp)
using ws_events::ON_WS_CLOSE;
using ws_events::ON_WS_DATA;
using ws_events::ON_WS_ERROR;
using ws_events::ON_WS_OPEN;
inline constexpr Op<1> INIT_LOG{"_init_log", {{"log_level", NV_LOG_LEVEL}}, "None"};
inline constexpr Op<4> LOGIN{"_login",
                             {{"gateway_url", "str"},
                              {"username", "str"},
                              {"password", "str"},
                              {"headers", "Dict[str, str]", "{'Content-Type': 'application/json'}"}},
                             "Dict[str, Any]"};

inline constexpr Op<3, true> BUY{"buy",
                                 {{"code", "str"}, {"volume", "int"}, {"price", "float"}},
                                 NV_ORDER,
                                 "\n"
                                 "        买入委托\n"
                                 "        :param code: 代码\n"
                                 "        :param volume: 委托数量\n"
                                 "        :param price: 价格\n"
                                 "        :param kwargs:\n"
                                 "        :return:\n"
                                 "        "};
inline constexpr Op<3, true> SELL{"sell", {{"code", "str"}, {"volume", "int"}, {"price", "float"}}, NV_ORDER};
inline constexpr Op<1, true> CANCEL_ORDER{"cancel_order", {{"order_exchange_id", "str"}}, "None",
                                          "\n"
                                          "        撤单\n"
                                          "        :param order_exchange_id: 交易所编号\n"
                                          "        :param kwargs:\n"
                                          "        :return:\n"
                                          "        "};
inline constexpr Op<0> GET_ORDERS{"get_orders", {}, NV_BOOK};
inline constexpr Op<4, true> CREATE_ORDER{
    "_create_order", {{"code", "str"}, {"volume", "int"}, {"price", "float"}, {"order_side", "int"}}, NV_ORDER};
// The gateway's rows of the order, or None when the query is refused.
inline constexpr Op<1> GET_ORDER{"_get_order", {{"order_exchange_id", "str"}}, "Optional[List[Dict[str, Any]]]"};
// The decoded replies of the gateway (None: a reply that is not JSON, or a
// refused cancellation).
inline constexpr Op<1> SUBMIT_ORDER{"_submit_order", {{"order", NV_ORDER}}, "Any"};
inline constexpr Op<1> CANCEL_ORDER_REQUEST{"_cancel_order", {{"order", NV_ORDER}}, "Any"};
inline constexpr Op<1> REGISTER_SPI{"register_spi", {{"spi", "Optional[norvane.trade.TradeSpi]"}}, "None"};
inline constexpr Op<0> RUN_FOREVER{"run_forever", {}, "None"};
inline constexpr Op<0> RUN_BACKGROUND{"run_background", {}, "None"};

#undef NV_PB
#undef NV_PLACED_REPORT
#undef NV_FILL_REPORT
#undef NV_CANCEL_REPORT
#undef NV_FAILED_REPORT
#undef NV_ORDER
#undef NV_BOOK
#undef NV_SECURITY
// the security-list loader that cachetools wraps: the instance is its first,
// positional-only parameter
inline constexpr Op<1> LOAD_A_STOCK_SECURITIES{"_load_A_stock_securities", {{"self", "Any"}},
                                               "Dict[str, Dict[str, Any]]"};

#undef NV_LOG_LEVEL

}  // namespace ops
}  // namespace trade
}  // namespace norvane
