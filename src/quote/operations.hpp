// The operations of QuoteSpi and QuoteApi, declared once each: name,
// parameters with their types and defaults, result type and documentation
// (common/fast_method.hpp, "declared operations"). The files that bind them
// use def_op / fast_op with these declarations.
#pragma once

#include "common/fast_method.hpp"
#include "common/ws_app.hpp"
#include "quote/texts.hpp"

namespace norvane {
namespace quote {
namespace ops {

// What the dispatchers hand to the callbacks: the snapshot of a MarketData
// frame (its stock or future member) and a BarData made from a kline record.
#define NV_STOCK_TICK "norvane.pb.Quotation_pb2.StockSnapshot"
// These are macros, not constants, because the type strings below are joined by adjacent-literal
// concatenation, which works on literals alone. They are undefined again at the end of the header,
// so the short names do not leak into the files that include it.
#define NV_FUTURE_TICK "norvane.pb.Quotation_pb2.FutureSnapshot"
// Expands to "Union[norvane.pb.Quotation_pb2.StockSnapshot,
// norvane.pb.Quotation_pb2.FutureSnapshot]".
#define NV_TICK "Union[" NV_STOCK_TICK ", " NV_FUTURE_TICK "]"
#define NV_BAR "norvane.model.BarData"
// Shared by init and _init_log, so that both declare the same type for the level.
#define NV_LOG_LEVEL "Union[int, str, None]"

// QuoteSpi: the callbacks a registered listener may define.
inline constexpr Op<1> SPI_ON_INIT{"on_init", {{"ctx", "Any"}}, "None"};
// The number in Op counts the listed parameters without self: one here for ctx, two for a callback
// that also gets a payload. It has to change together with the list.
inline constexpr Op<1> SPI_ON_CONNECTED{"on_connected", {{"ctx", "Any"}}, "None"};
inline constexpr Op<1> SPI_ON_DISCONNECTED{"on_disconnected", {{"ctx", "Any"}}, "None"};
// The payload is the stock member of the decoded MarketData. The same object goes to on_tick right
// afterwards, so a change made to it here is seen there.
inline constexpr Op<2> SPI_ON_TICK_STOCK{"on_tick_stock", {{"ctx", "Any"}, {"stock", NV_STOCK_TICK}}, "None"};
inline constexpr Op<2> SPI_ON_TICK_FUTURE{"on_tick_future", {{"ctx", "Any"}, {"future", NV_FUTURE_TICK}}, "None"};
// Called after on_tick_stock or on_tick_future, with the same snapshot. Stock and futures entries
// are drained by separate threads, so calls of this one callback may overlap.
inline constexpr Op<2> SPI_ON_TICK{"on_tick", {{"ctx", "Any"}, {"tick", NV_TICK}}, "None"};
// The str case is what the signal thread passes: the traceback text of a failed receive or signal
// callback, not the exception itself.
inline constexpr Op<2> SPI_ON_ERROR{"on_error", {{"ctx", "Any"}, {"error", "Union[BaseException, str]"}}, "None"};
// The bar is built from the kline record on the dispatcher thread, and only when a callback is
// set.
inline constexpr Op<2> SPI_ON_MINUTE_BAR{"on_minute_bar", {{"ctx", "Any"}, {"bar", NV_BAR}}, "None"};
// The signal is the body of the message, sent through the channel as JSON and decoded again. It
// can therefore be whatever JSON can hold, and it is a copy, not the object the socket thread
// parsed.
inline constexpr Op<2> SPI_ON_SIGNAL{"on_signal", {{"ctx", "Any"}, {"signal", "Any"}}, "None"};

// QuoteApi, in the order of the class body.
inline constexpr Op<11> API_INIT{
    "__init__",
    {{"on_tick", "Optional[Callable[[Any, " NV_TICK "], Any]]", "None"},
     {"on_minute_bar", "Optional[Callable[[Any, " NV_BAR "], Any]]", "None"},
     {"on_tick_future", "Optional[Callable[[Any, " NV_FUTURE_TICK "], Any]]", "None"},
     {"on_tick_etf", "Optional[Callable[..., Any]]", "None"},
     {"on_tick_stock", "Optional[Callable[[Any, " NV_STOCK_TICK "], Any]]", "None"},
     {"on_quote_connected", "Optional[Callable[[Any], Any]]", "None"},
     {"on_quote_disconnected", "Optional[Callable[[Any], Any]]", "None"},
     {"on_signal", "Optional[Callable[[Any, Any], Any]]", "None"},
     {"on_init", "Optional[Callable[[Any], Any]]", "None"},
     {"on_error", "Optional[Callable[[Any, Union[BaseException, str]], Any]]", "None"},
     {"debug", "bool", "False"}},
    "None"};
// Bound as a static method, so there is no self among the three parameters. The C++ function still
// takes a leading Arg, which it leaves unnamed.
inline constexpr Op<3> LOGIN{
    "_login", {{"gateway_url", "str"}, {"username", "str"}, {"password", "str"}}, "Dict[str, Any]"};
// The third string of a parameter is its default, written as Python source. config has none and
// must be given, while log_level and ctx may be left out.
inline constexpr Op<3> INIT{"init",
                            {{"config", "Dict[str, Any]"},
                             {"log_level", NV_LOG_LEVEL, "None"},
                             {"ctx", "Optional[norvane.model.RunContext]", "None"}},
                            "None"};
// the WebSocket app's events (common/ws_app.hpp)
using ws_events::ON_WS_CLOSE;
using ws_events::ON_WS_DATA;
using ws_events::ON_WS_ERROR;
using ws_events::ON_WS_OPEN;
// Unlike in init, the level has no default here: a caller must pass it, even when it is None.
inline constexpr Op<1> INIT_LOG{"_init_log", {{"log_level", NV_LOG_LEVEL}}, "None"};
// The declared type is narrower than what the function needs: it only reads attributes by name and
// does not itself check the class of spi.
inline constexpr Op<1> REGISTER_SPI{"register_spi", {{"spi", "norvane.quote.QuoteSpi"}}, "None"};
inline constexpr Op<0> RUN_FOREVER{"run_forever", {}, "None"};
inline constexpr Op<0> RUN_BACKGROUND{"run_background", {}, "None"};
// The last string is the documentation. Its leading newline and eight-space indentation are part
// of the text, laid out like the docstring of a method in a class body.
inline constexpr Op<1> SUBSCRIBE_STOCK{"subscribe_stock", {{"security_code", "str"}}, "None",
                                       "\n"
                                       "        订阅股票快照\n"
                                       "        :param security_code: 股票代码\n"
                                       "        :return:\n"
                                       "        "};
// Futures snapshots have a queue and a dispatcher of their own, so a slow on_tick_stock does not
// hold back the entries waiting here.
inline constexpr Op<1> SUBSCRIBE_FUTURE{"subscribe_future", {{"security_code", "str"}}, "None",
                                        "\n"
                                        "        订阅期货快照\n"
                                        "        :param security_code: 期货代码\n"
                                        "        :return:\n"
                                        "        "};
// Bars arrive as JSON text messages, not as binary MarketData, and pass through _bar_q.
inline constexpr Op<1> SUBSCRIBE_MINUTE_BAR{"subscribe_minute_bar", {{"security_code", "str"}}, "None",
                                            "\n"
                                            "        订阅股票分钟线\n"
                                            "        :param security_code: 代码\n"
                                            "        :return:\n"
                                            "        "};
// A signal that arrives while no signal callback is set is discarded without a log entry, so the
// callback should be in place before subscribing.
inline constexpr Op<1> SUBSCRIBE_SIGNAL{"subscribe_signal", {{"topic", "str"}}, "None"};
inline constexpr Op<1> SUBSCRIBE_TRANSACTION{"subscribe_transaction", {{"topic", "str"}}, "None"};
// The result is Optional: a caller has to handle None as well as a list.
inline constexpr Op<1> GET_LIVE_TICK{"get_live_tick", {{"codes", "Union[str, List[str]]"}},
                                     "Optional[List[Dict[str, Any]]]",
                                     "\n"
                                     "        获取实时tick\n"
                                     "        :param codes: 字符串或者集合\n"
                                     "        :return:\n"
                                     "        "};
// Accepts more than get_live_tick declares: besides one code, a string may hold several separated
// by commas, as in "a,b", and any iterable of strings will do, not just a list.
inline constexpr Op<1> GET_MINUTE_BAR{"get_minute_bar", {{"codes", "Union[str, Iterable[str]]"}}, "Any",
                                      "\n"
                                      "        获取分钟bar\n"
                                      "        :param codes: 证券代码，字符串（多个逗号分隔）或者集合\n"
                                      "        :return:\n"
                                      "        "};

#undef NV_STOCK_TICK
#undef NV_FUTURE_TICK
#undef NV_TICK
#undef NV_BAR
#undef NV_LOG_LEVEL

}  // namespace ops
}  // namespace quote
}  // namespace norvane
