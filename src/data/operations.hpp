// The operations of norvane.data, declared once each: name, parameters (with
// their types and defaults), result type and docstring. data_api.cpp and
// securities.cpp bind them with def_op; the binder's names and defaults, the
// text signatures and the stub's types all come from here.
// The declarations that carry a docstring are const rather than constexpr:
// the doc_* pointers live in the sources of their operations (they are
// constant-initialised, so they are set before any of these).
#pragma once

#include "common/fast_method.hpp"
#include "data/data_api.hpp"

namespace norvane {
namespace data {
namespace ops {

// Dates as the calendar, bars, factors and archive read them: str(value)
// through pandas.to_datetime.
#define NORVANE_DAY "Union[str, int, datetime.date, None]"
// Dates that go into a service URL as str(value), e.g. 20230101.
#define NORVANE_URL_DAY "Union[str, int, None]"
// One code, several joined by commas, or an iterable of codes.
#define NORVANE_CODES "Union[str, Iterable[str]]"

// Instrument
inline constexpr Op<6> INSTRUMENT_INIT{"__init__",
                                       {{"securityId", "str", "''"},
                                        {"code", "str", "''"},
                                        {"exchange", "str", "''"},
                                        {"type", "str", "''"},
                                        {"name", "str", "''"},
                                        {"pinyin", "str", "''"}},
                                       "None"};
inline constexpr Op<0> INSTRUMENT_REPR{"__repr__", {}, "str"};

// construction, configuration, login
inline constexpr Op<0> CTOR{"__init__", {}, "None"};
inline const Op<2> INIT{"init",
                        {{"config", "Mapping[str, Any]"}, {"log_level", "Union[int, str, None]", "None"}},
                        "None",
                        doc_init};
inline const Op<0> ASSERT_PARAM{"assert_param", {}, "None", doc_assert_param};
inline const Op<0> DO_LOGIN{"do_login", {}, "Dict[str, Any]", doc_do_login};

// accounts, capital, positions
inline const Op<1> GET_MARGIN_CAPITAL{"get_margin_capital", {{"account_no", "str"}}, "Dict[str, Any]",
                                      doc_get_margin_capital};
inline const Op<1> GET_CAPITAL{"get_capital", {{"account_no", "str"}}, "Dict[str, Any]", doc_get_capital};
inline const Op<1> GET_ACCOUNTS{"get_accounts", {{"account_no", "Optional[str]", "None"}},
                                "Optional[List[Dict[str, Any]]]", doc_get_accounts};
inline const Op<1> GET_MARGIN_POSITIONS{"get_margin_positions", {{"account_no", "str"}},
                                        "Optional[Dict[Any, Dict[str, Any]]]", doc_get_margin_positions};
inline const Op<1> GET_POSITIONS{"get_positions", {{"account_no", "str"}}, "Optional[Dict[str, Dict[str, Any]]]",
                                 doc_get_positions};

// ticks, live prices, signal, position-limit codes, minimum buy share
inline const Op<1> GET_TICKS{"get_ticks", {{"codes", NORVANE_CODES}}, "List[Dict[str, Any]]", doc_get_ticks};
inline const Op<3> POST_SIGNAL{"post_signal",
                               {{"signal_name", "str"},
                                {"signal_data", "Dict[str, Any]"},
                                {"algo_header", "Optional[Dict[str, Any]]", "None"}},
                               "bool",
                               doc_post_signal};
inline const Op<1> GET_POSITION_LIMIT_LOW_CODES{"get_position_limit_low_codes", {{"account_nos", NORVANE_CODES}},
                                                "List[List[Any]]", doc_get_position_limit_low_codes};
inline const Op<1> GET_POSITION_LIMIT_HIGH_CODES{"get_position_limit_high_codes", {{"account_nos", NORVANE_CODES}},
                                                 "List[List[Any]]", doc_get_position_limit_high_codes};
inline const Op<1> GET_LIVE_TICK{"get_live_tick", {{"codes", NORVANE_CODES}}, "List[Dict[str, Any]]",
                                 doc_get_live_tick};
inline const Op<1> GET_LIVE_PRICE{"get_live_price", {{"code", "str"}}, "float", doc_get_live_price};
inline const Op<1> GET_LIVE_PRICE_DICT{"get_live_price_dict", {{"codes", NORVANE_CODES}}, "Dict[str, float]",
                                       doc_get_live_price_dict};
// A positional-only static method (its text signature is "(code, /)"): only
// its types are taken from here.
inline constexpr Op<1> GET_MIN_BUY_SHARE{"get_min_buy_share", {{"code", "str"}}, "int"};

// the security master
inline const Op<1> GET_SECURITY_TYPE{"get_security_type", {{"code", "str"}}, "Optional[str]", doc_get_security_type};
inline const Op<1> GET_SECURITY_EXCHANGE{"get_security_exchange", {{"code", "str"}}, "Optional[str]",
                                         doc_get_security_exchange};
inline const Op<1> GET_SECURITY_SYMBOL{"get_security_symbol", {{"code", "str"}}, "Optional[str]",
                                       doc_get_security_symbol};
inline const Op<1> GET_SECURITY_NAME{"get_security_name", {{"code", "str"}}, "Optional[str]", doc_get_security_name};
inline const Op<1> GET_SECURITY_INFO{"get_security_info", {{"code", "str"}}, "Optional[Dict[str, Any]]",
                                     doc_get_security_info};
inline const Op<1> INSTRUMENTS{"instruments", {{"codes", NORVANE_CODES}},
                               "Union[norvane.data.Instrument, List[norvane.data.Instrument]]", doc_instruments};

// target positions and the order plan
inline const Op<2> CALCULATE_TARGET_POSITION{"calculate_target_position",
                                             {{"target_percent", "Dict[str, float]"},
                                              {"target_total_value", "float"}},
                                             "Dict[str, List[Any]]",
                                             doc_calculate_target_position};
inline constexpr Op<0> GET_DATA_URL{"_get_data_url", {}, "str"};
inline const Op<5> CALCULATE_ORDER_PLAN{"calculate_order_plan",
                                        {{"target_percent", "Dict[str, float]"},
                                         {"account_no", "str"},
                                         {"total_value", "Optional[float]", "None"},
                                         {"total_percent", "Optional[float]", "None"},
                                         {"fmt", "str", "'qmt'"}},
                                        "Optional[pandas.DataFrame]",
                                        doc_calculate_order_plan};

// strategy-service reads and the archive
inline const Op<2> GET_STRATEGY_POSITIONS{"get_strategy_positions",
                                          {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                          "Optional[List[Dict[str, Any]]]",
                                          doc_get_strategy_positions};
inline const Op<2> GET_STRATEGY_TRADES{"get_strategy_trades",
                                       {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                       "Optional[List[Dict[str, Any]]]",
                                       doc_get_strategy_trades};
inline const Op<2> GET_STRATEGY_ORDERS{"get_strategy_orders",
                                       {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                       "Optional[List[Dict[str, Any]]]",
                                       doc_get_strategy_orders};
inline const Op<2> GET_STRATEGY_CAPITAL{"get_strategy_capital",
                                        {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                        "Optional[Dict[str, Any]]",
                                        doc_get_strategy_capital};
inline const Op<5> GET_STRATEGY_TASKS{"get_strategy_tasks",
                                      {{"state", "Optional[int]", "None"},
                                       {"name", "Optional[str]", "None"},
                                       {"account_no", "Optional[str]", "None"},
                                       {"task_id", "Union[str, int, None]", "None"},
                                       {"mode", "str", "'production'"}},
                                      "Optional[List[Dict[str, Any]]]",
                                      doc_get_strategy_tasks};
inline const Op<10> ARCHIVE_STRATEGY_TASK{"archive_strategy_task",
                                          {{"archive_path", "str"},
                                           {"task_id", "Union[str, int, None]", "None"},
                                           {"trade_date", NORVANE_DAY, "None"},
                                           {"arch_order", "bool", "False"},
                                           {"arch_trade", "bool", "True"},
                                           {"arch_position", "bool", "True"},
                                           {"arch_capital", "bool", "False"},
                                           {"state", "int", "0"},
                                           {"name", "Optional[str]", "None"},
                                           {"account_no", "Optional[str]", "None"}},
                                          "None",
                                          doc_archive_strategy_task};

// daily bars, the trading calendar, factors
inline const Op<4> GET_PRICE{"get_price",
                             {{"security_codes", NORVANE_CODES},
                              {"start_date", NORVANE_DAY, "None"},
                              {"end_date", NORVANE_DAY, "None"},
                              {"frequency", "str", "'day'"}},
                             "Optional[pandas.DataFrame]",
                             doc_get_price};
inline const Op<3> GET_TRADE_DATE{"get_trade_date",
                                  {{"start_date", NORVANE_DAY, "None"},
                                   {"end_date", NORVANE_DAY, "None"},
                                   {"market", "str", "'CN'"}},
                                  "numpy.ndarray",
                                  doc_get_trade_date};
inline const Op<3> GET_TRADING_DATES{"get_trading_dates",
                                     {{"start_date", NORVANE_DAY, "None"},
                                      {"end_date", NORVANE_DAY, "None"},
                                      {"market", "str", "'CN'"}},
                                     "numpy.ndarray",
                                     doc_get_trading_dates};
inline const Op<2> GET_PREV_TRADE_DATE{"get_prev_trade_date",
                                       {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                       "Optional[datetime.date]",
                                       doc_get_prev_trade_date};
inline const Op<2> GET_LAST_TRADE_DATE{"get_last_trade_date",
                                       {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                       "Optional[datetime.date]",
                                       doc_get_last_trade_date};
inline const Op<2> GET_NEXT_TRADE_DATE{"get_next_trade_date",
                                       {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                       "Optional[datetime.date]",
                                       doc_get_next_trade_date};
inline const Op<4> GET_FACTOR{"get_factor",
                              {{"security_codes", NORVANE_CODES},
                               {"factor", "str"},
                               {"start_date", NORVANE_DAY, "None"},
                               {"end_date", NORVANE_DAY, "None"}},
                              "Optional[pandas.DataFrame]",
                              doc_get_factor};
inline const Op<5> LOAD_FACTOR_INFO{"_load_factor_info",
                                    {{"security_code", "str"},
                                     {"factor", "str"},
                                     {"table", "str"},
                                     {"start_date", "Optional[int]", "None"},
                                     {"end_date", "Optional[int]", "None"}},
                                    "Optional[pandas.DataFrame]",
                                    doc_load_factor_info};

// position comparison, dashboard, strategy-service updates
inline const Op<3> COMPARE_STRATEGY_POSITION_WITH_ACCOUNT{
    "compare_strategy_position_with_account",
    {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}, {"df", "bool", "True"}},
    "Union[pandas.DataFrame, List[Dict[str, Any]], None]",
    doc_compare_strategy_position_with_account};
inline const Op<0> STRATEGY_DASHBOARD{"strategy_dashboard", {}, "Dict[str, Any]", doc_strategy_dashboard};
inline const Op<3> UPDATE_STRATEGY_POSITION{"update_strategy_position",
                                            {{"task_id", "Union[str, int]"},
                                             {"update_position_dict", "Dict[str, Any]"},
                                             {"mode", "str", "'production'"}},
                                            "None",
                                            doc_update_strategy_position};
inline const Op<3> UPDATE_STRATEGY_CAPITAL{"update_strategy_capital",
                                           {{"task_id", "Union[str, int]"},
                                            {"init_balance", "float"},
                                            {"mode", "str", "'production'"}},
                                           "None",
                                           doc_update_strategy_capital};

#undef NORVANE_DAY
#undef NORVANE_URL_DAY
// the loaders that cachetools wraps: the instance is their first,
// positional-only parameter
inline const Op<1> LOAD_A_STOCK_SECURITIES{"_load_A_stock_securities", {{"self", "Any"}},
                                           "Dict[str, Dict[str, Any]]", doc_load_a_stock_securities};
inline const Op<2> LOAD_TRADE_DATE{"_load_trade_date", {{"self", "Any"}, {"market", "str", "'CN'"}},
                                   "pandas.DatetimeIndex", doc_load_trade_date};

#undef NORVANE_CODES

}  // namespace ops
}  // namespace data
}  // namespace norvane
