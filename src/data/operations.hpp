// The operations of norvane.data, declared once each: name, parameters (with
// their types and defaults), result type and docstring. data_api.cpp and
// securities.cpp bind them with def_op; the binder's names and defaults, the
// text signatures, the docstrings and the stub's types all come from here.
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
// The empty braces hold the place of the parameter list, so that "str" is read as the result type.
// The instance is not declared here or for the other methods; only the cached loaders at the end
// of the file list it.
inline constexpr Op<0> INSTRUMENT_REPR{"__repr__", {}, "str"};

// construction, configuration, login
inline constexpr Op<0> CTOR{"__init__", {}, "None"};
// The number in Op<2> is the number of parameter rows and has to change with them. config has no
// default and is therefore required. log_level may be left out: init takes None as WARNING. The
// call ends with do_login, so it needs the gateway to answer, and the login reply is dropped,
// which is why the result is None.
inline constexpr Op<2> INIT{"init",
                            {{"config", "Mapping[str, Any]"}, {"log_level", "Union[int, str, None]", "None"}},
                            "None"};
// None carries no verdict: the method tests the token first, then the user id, for being present
// and non-empty, and under "python -O" it returns before either test.
inline constexpr Op<0> ASSERT_PARAM{"assert_param", {}, "None"};
// There are no parameters because the address, the credentials and the headers are read from the
// instance, so init has to store them first. The result is the parsed login reply. A further call
// posts the stored credentials again and replaces the token and user id, both on the instance and
// in its headers.
inline constexpr Op<0> DO_LOGIN{"do_login", {}, "Dict[str, Any]"};

// accounts, capital, positions
inline constexpr Op<1> GET_MARGIN_CAPITAL{"get_margin_capital", {{"account_no", "str"}}, "Dict[str, Any]",
                                          "\n"
                                          "        两融账号资金\n"
                                          "        :param account_no: 交易账号\n"
                                          "        :return:\n"
                                          "        "};
// The docstring keeps the shape of an indented Python one: a line break first, then eight spaces
// before each line. inspect.getdoc and help() remove the smallest indentation found after the
// first line, so a line given only four spaces would leave the others shifted right by four.
inline constexpr Op<1> GET_CAPITAL{"get_capital", {{"account_no", "str"}}, "Dict[str, Any]",
                                   "\n"
                                   "        账号资金查询\n"
                                   "        :param account_no: 交易账号\n"
                                   "        :return:\n"
                                   "        "};
// A default is written as the text of a Python expression: "None" is the object None, while a
// string default carries its own inner quotes, as "'CN'" does further down. The result is
// Optional, so a caller has to test for None before going through the list.
inline constexpr Op<1> GET_ACCOUNTS{"get_accounts", {{"account_no", "Optional[str]", "None"}},
                                    "Optional[List[Dict[str, Any]]]",
                                    "\n"
                                    "        查询Norvane交易账户\n"
                                    "        :param account_no: Norvane账号 筛选条件\n"
                                    "        :return:\n"
                                    "        "};
// The outer keys are declared Any, where GET_POSITIONS promises str. Code that handles both
// results should not count on string keys here, and it has to allow for None in either case.
inline constexpr Op<1> GET_MARGIN_POSITIONS{"get_margin_positions", {{"account_no", "str"}},
                                            "Optional[Dict[Any, Dict[str, Any]]]",
                                            "\n"
                                            "        两融账号持仓\n"
                                            "        :param account_no: 交易账号\n"
                                            "        :return:\n"
                                            "        "};
// Takes the same parameter as the margin variant, but its outer keys are declared as strings. None
// is a declared result of its own, distinct from an empty dict, though a plain truth test treats
// the two alike.
inline constexpr Op<1> GET_POSITIONS{"get_positions", {{"account_no", "str"}}, "Optional[Dict[str, Dict[str, Any]]]",
                                     "\n"
                                     "        普通交易账号持仓\n"
                                     "        :param account_no:\n"
                                     "        :return:\n"
                                     "        "};

// ticks, live prices, signal, position-limit codes, minimum buy share
inline constexpr Op<1> GET_TICKS{"get_ticks", {{"codes", NORVANE_CODES}}, "List[Dict[str, Any]]"};
// The optional header stands last because Python allows no parameter without a default after one
// that has it; a new required parameter would have to go before algo_header. The outcome is
// declared as a bool, so a caller that ignores the result can miss a False.
inline constexpr Op<3> POST_SIGNAL{"post_signal",
                                   {{"signal_name", "str"},
                                    {"signal_data", "Dict[str, Any]"},
                                    {"algo_header", "Optional[Dict[str, Any]]", "None"}},
                                   "bool",
                                   "\n"
                                   "        信号发送\n"
                                   "            用于向Norvane指定信号（signal_name）发送消息，\n"
                                   "            订阅该信号的系统能收到该消息\n"
                                   "        :param signal_name: 信号名称 str\n"
                                   "        :param signal_data: 信号内容 dict\n"
                                   "        :param algo_header: 信号头 非必填  dict\n"
                                   "        :return:\n"
                                   "        "};
// NORVANE_CODES is used here for account numbers, because the accepted shapes are the same: one
// string, several joined by commas, or an iterable. A change to that macro therefore changes this
// parameter too. The rows are declared as lists, so their fields are reached by position and not
// by key.
inline constexpr Op<1> GET_POSITION_LIMIT_LOW_CODES{"get_position_limit_low_codes", {{"account_nos", NORVANE_CODES}},
                                                    "List[List[Any]]"};
// Parameter name, accepted shapes and result type match the low-limit declaration above, so a
// caller can go from one to the other by changing the method name alone. A change to one signature
// belongs in both.
inline constexpr Op<1> GET_POSITION_LIMIT_HIGH_CODES{"get_position_limit_high_codes", {{"account_nos", NORVANE_CODES}},
                                                     "List[List[Any]]"};
// Parameter and result type are those of GET_TICKS. Even for a single code the declared result is
// a list, so a caller who wants one tick has to take it out of the list.
inline constexpr Op<1> GET_LIVE_TICK{"get_live_tick", {{"codes", NORVANE_CODES}}, "List[Dict[str, Any]]",
                                     "\n"
                                     "        获取实时tick数据\n"
                                     "        :param codes: 证券代码 字符串（多个逗号分隔）或者集合\n"
                                     "        :return:\n"
                                     "        "};
// Takes exactly one code, hence plain str and not NORVANE_CODES. The result type has no None, so a
// type checker using the stub will not ask callers to test for it.
inline constexpr Op<1> GET_LIVE_PRICE{"get_live_price", {{"code", "str"}}, "float",
                                      "\n"
                                      "        获取单个标的的最新价格\n"
                                      "        :param code:\n"
                                      "        :return:\n"
                                      "        "};
// The result is keyed by string, so a caller looks a price up and need not match the order of the
// codes passed in. As in any dict, a key occurs once, so a code given twice cannot produce two
// entries.
inline constexpr Op<1> GET_LIVE_PRICE_DICT{"get_live_price_dict", {{"codes", NORVANE_CODES}}, "Dict[str, float]",
                                           "\n"
                                           "        获取多个标的最新价\n"
                                           "        :param codes: 字符串（多个逗号分隔）或者集合\n"
                                           "        :return: dict\n"
                                           "        "};
// A static method whose argument is positional-only: "(code, /)".
inline constexpr Op<1> GET_MIN_BUY_SHARE{"get_min_buy_share", {{"code", "str"}}, "int"};

// the security master
inline constexpr Op<1> GET_SECURITY_TYPE{"get_security_type", {{"code", "str"}}, "Optional[str]"};
// Like the other single-field lookups around it, this takes one code and may give None, which a
// caller has to rule out before using the result as text.
inline constexpr Op<1> GET_SECURITY_EXCHANGE{"get_security_exchange", {{"code", "str"}}, "Optional[str]"};
// load_factor_info depends on the Optional here: it calls this method by name, gives up with None
// when there is no symbol, and otherwise uses the symbol both as the CSV file name and as the
// order_book_id column. A placeholder string instead of None would send it after a file of that
// name.
inline constexpr Op<1> GET_SECURITY_SYMBOL{"get_security_symbol", {{"code", "str"}}, "Optional[str]"};
// None and an empty string are different results by this type; only a test against None tells them
// apart.
inline constexpr Op<1> GET_SECURITY_NAME{"get_security_name", {{"code", "str"}}, "Optional[str]"};
// Declared as a dict with string keys and values of any type, where the lookups above each give
// one string. The dict as a whole may be None, so it has to be tested before a key is read.
inline constexpr Op<1> GET_SECURITY_INFO{"get_security_info", {{"code", "str"}}, "Optional[Dict[str, Any]]"};
// The result changes its shape: by the docstring one security gives the object itself and several
// give a list. A caller whose codes vary in number has to check which one came back before
// looping. Types from outside typing are written with their module path, as pandas.DataFrame and
// datetime.date are elsewhere in this file.
inline constexpr Op<1> INSTRUMENTS{"instruments", {{"codes", NORVANE_CODES}},
                                   "Union[norvane.data.Instrument, List[norvane.data.Instrument]]",
                                   "\n"
                                   "        券信息\n"
                                   "        :param codes: 证券代码 字符串（多个标的逗号分隔）或者集合\n"
                                   "        :return: 单个标的返回券对象，多个标的返回数组\n"
                                   "        "};

// target positions and the order plan
inline constexpr Op<2> CALCULATE_TARGET_POSITION{"calculate_target_position",
                                                 {{"target_percent", "Dict[str, float]"},
                                                  {"target_total_value", "float"}},
                                                 "Dict[str, List[Any]]",
                                                 "\n"
                                                 "        计算目标持仓\n"
                                                 "        :param target_percent:dict 目标持仓权重表\n"
                                                 "        :param target_total_value:float 目标市值\n"
                                                 "        :return: 目标持仓\n"
                                                 "        "};
// The type has no None because get_data_url puts DEFAULT_DATA_URL in place of a missing address.
// load_factor_info reaches it through the instance by this name, then appends "/nas/", the table,
// "/", the symbol and ".csv"; renaming it here alone would break that call.
inline constexpr Op<0> GET_DATA_URL{"_get_data_url", {}, "str"};
// The default of fmt needs both pairs of quotes: the outer ones end the C++ literal, the inner
// ones make the Python value a string and not a name. In the docstring the two adjacent literals
// of the target_percent line are joined by the compiler without a line break, so Python sees
// {"000001": 0.8, "600000": 0.2} on one line.
inline constexpr Op<5> CALCULATE_ORDER_PLAN{"calculate_order_plan",
                                            {{"target_percent", "Dict[str, float]"},
                                             {"account_no", "str"},
                                             {"total_value", "Optional[float]", "None"},
                                             {"total_percent", "Optional[float]", "None"},
                                             {"fmt", "str", "'qmt'"}},
                                            "Optional[pandas.DataFrame]",
                                            "\n"
                                            "        生成下单计划\n"
                                            "        :param target_percent:dict 目标权重 示例：{\"000001\": 0.8, "
                                            "\"600000\": 0.2}\n"
                                            "        :param account_no:str 交易账号\n"
                                            "        :param total_value: 目标总资产，如果为None，则以账号总资产为准\n"
                                            "        :param total_percent: 目标总资产权重 示例 0.8表示8层仓\n"
                                            "        :return: QMT文件单格式数据\n"
                                            "        "};

// strategy-service reads and the archive
inline constexpr Op<2> GET_STRATEGY_POSITIONS{"get_strategy_positions",
                                              {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                              "Optional[List[Dict[str, Any]]]",
                                              "\n"
                                              "        查询策略持仓\n"
                                              "        :param task_id:  任务id\n"
                                              "        :param trade_date: 交易日，非必填，格式：20230101 默认当日\n"
                                              "        :return: 持仓列表\n"
                                              "        "};
// trade_date leaves out datetime.date on purpose of form: the value reaches the URL as str(value),
// and str of a date gives 2023-01-01, not 20230101. The int 20230101 and the string "20230101"
// give the same text. NORVANE_DAY would wrongly admit date objects here.
inline constexpr Op<2> GET_STRATEGY_TRADES{"get_strategy_trades",
                                           {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                           "Optional[List[Dict[str, Any]]]",
                                           "\n"
                                           "        查询策略交易\n"
                                           "        :param task_id:  任务id\n"
                                           "        :param trade_date: 交易日，非必填，格式：20230101 默认当日\n"
                                           "        return 成交列表\n"
                                           "        "};
// Same parameters and result type as the trades read, so the accepted forms of task_id and
// trade_date should be changed in the positions, trades, orders and capital declarations together.
inline constexpr Op<2> GET_STRATEGY_ORDERS{"get_strategy_orders",
                                           {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                           "Optional[List[Dict[str, Any]]]",
                                           "\n"
                                           "        查询策略交易\n"
                                           "        :param task_id:\n"
                                           "        :return:\n"
                                           "        "};
// Takes the parameters of the three reads above, but gives a single dict and not a list of rows.
// Code that treats the four alike has to handle this one apart: looping over it yields keys, not
// records.
inline constexpr Op<2> GET_STRATEGY_CAPITAL{"get_strategy_capital",
                                            {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}},
                                            "Optional[Dict[str, Any]]",
                                            "\n"
                                            "        查询策略资金\n"
                                            "        :param task_id: 任务id\n"
                                            "        :return:\n"
                                            "        "};
// Each parameter has a default, so a call without arguments is valid. By the docstring 0 is a
// state of its own, so None, and not 0, stands for leaving the state open. mode is a string
// default, 'production', as in the two update operations at the end.
inline constexpr Op<5> GET_STRATEGY_TASKS{"get_strategy_tasks",
                                          {{"state", "Optional[int]", "None"},
                                           {"name", "Optional[str]", "None"},
                                           {"account_no", "Optional[str]", "None"},
                                           {"task_id", "Union[str, int, None]", "None"},
                                           {"mode", "str", "'production'"}},
                                          "Optional[List[Dict[str, Any]]]",
                                          "\n"
                                          "        策略任务列表\n"
                                          "        :param state: 筛选条件：1完成 0运行中 2暂停\n"
                                          "        :param name: 筛选条件：任务名称\n"
                                          "        :param account_no: 筛选条件：交易账号\n"
                                          "        :param task_id: 筛选条件：任务id\n"
                                          "        :param mode: 实盘 production\n"
                                          "        :return:\n"
                                          "        "};
// The rows fix the order for positional callers: state, name and account_no come last, in that
// order, although the docstring lists them the other way round. A new row in the middle would
// shift the arguments of such calls. By default trades and positions are on, orders and capital
// off. state defaults to 0 and not to None as in GET_STRATEGY_TASKS, so a call without it still
// names a state. trade_date is a NORVANE_DAY, which also admits datetime.date, unlike the dates of
// the four reads above.
inline constexpr Op<10> ARCHIVE_STRATEGY_TASK{"archive_strategy_task",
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
                                              "\n"
                                              "        数据归档\n"
                                              "        :param archive_path: 归档路径\n"
                                              "        :param task_id: 任务id，归档指定任务，不填归档全部\n"
                                              "        :param trade_date: 交易日，归档指定交易日，默认当前\n"
                                              "        :param arch_order:  是否归档委托数据 默认否\n"
                                              "        :param arch_trade:  是否归档成交数据 默认是\n"
                                              "        :param arch_position:   是否归档持仓数据 默认是\n"
                                              "        :param arch_capital:   是否归档资金数据 默认否\n"
                                              "        :param account_no 交易账号\n"
                                              "        :param name 任务名称\n"
                                              "        :param state 任务状态 0运行中 1已完成 2暂停中\n"
                                              "        :return:\n"
                                              "        "};

// daily bars, the trading calendar, factors
inline constexpr Op<4> GET_PRICE{"get_price",
                                 {{"security_codes", NORVANE_CODES},
                                  {"start_date", NORVANE_DAY, "None"},
                                  {"end_date", NORVANE_DAY, "None"},
                                  {"frequency", "str", "'day'"}},
                                 "Optional[pandas.DataFrame]",
                                 "\n"
                                 "        获取历史日线行情\n"
                                 "        :param security_codes: 证券代码 str(多个逗号分隔）| 集合\n"
                                 "        :param start_date: 开始日期\n"
                                 "        :param end_date: 接收日期\n"
                                 "        :param frequency: 频率 目前只支持day 日线\n"
                                 "        :return:\n"
                                 "        "};
// An alias by its docstring, yet declared in full, so its parameters, defaults and result type
// have to be kept equal to those of GET_TRADING_DATES by hand. A default changed in one place only
// would make the two names behave differently.
inline constexpr Op<3> GET_TRADE_DATE{"get_trade_date",
                                      {{"start_date", NORVANE_DAY, "None"},
                                       {"end_date", NORVANE_DAY, "None"},
                                       {"market", "str", "'CN'"}},
                                      "numpy.ndarray",
                                      "\n"
                                      "        alias for #get_trading_dates\n"
                                      "        "};
// The docstring counts both bounds in, so a start and an end on the same trading day ask for that
// one day. The result is a numpy array: its truth value raises ValueError when it holds more than
// one element, so callers should test its length instead.
inline constexpr Op<3> GET_TRADING_DATES{"get_trading_dates",
                                         {{"start_date", NORVANE_DAY, "None"},
                                          {"end_date", NORVANE_DAY, "None"},
                                          {"market", "str", "'CN'"}},
                                         "numpy.ndarray",
                                         "\n"
                                         "        获取交易日历\n"
                                         "        alias: get_trade_date\n"
                                         "        :param start_date: 开始日期 包含\n"
                                         "        :param end_date:  结束日期 包含\n"
                                         "        :param market: 市场 默认 CN 中国市场\n"
                                         "        :return:\n"
                                         "        "};
// Has the same parameters and result as GET_LAST_TRADE_DATE, whose docstring names it as an alias;
// the two declarations have to change together. The Optional result means that a caller must rule
// out None before doing arithmetic with the date.
inline constexpr Op<2> GET_PREV_TRADE_DATE{"get_prev_trade_date",
                                           {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                           "Optional[datetime.date]"};
// "Last" is meant here as the trading day before trade_date, not as the latest one on the
// calendar. Leaving trade_date out means today, by the docstring.
inline constexpr Op<2> GET_LAST_TRADE_DATE{"get_last_trade_date",
                                           {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                           "Optional[datetime.date]",
                                           "\n"
                                           "        获取上一个交易日\n"
                                           "        alias: get_prev_trade_date\n"
                                           "        :param trade_date: 当前日期，默认今天\n"
                                           "        :param market: 默认 CN 中国市场\n"
                                           "        :return:\n"
                                           "        "};
// The counterpart in the other direction, with the same parameters and defaults, so code can step
// either way through the calendar by choosing the method. None has to be handled here as well.
inline constexpr Op<2> GET_NEXT_TRADE_DATE{"get_next_trade_date",
                                           {{"trade_date", NORVANE_DAY, "None"}, {"market", "str", "'CN'"}},
                                           "Optional[datetime.date]",
                                           "\n"
                                           "        获取下一个交易日\n"
                                           "        :param trade_date: 当前日期，默认今天\n"
                                           "        :param market: 默认 CN 中国市场\n"
                                           "        :return:\n"
                                           "        "};
// Date bounds are reduced to whole numbers first, so "2022-01-01" and "20220101" both become
// 20220101. With neither bound each security contributes only the first row of its file; with one
// or both, all rows inside the bounds, ends included. A code string is split at commas without
// trimming, so "000001, 600000" yields " 600000" with its space. An unknown factor is logged and
// gives None, and so does a call in which no security yields a frame. Otherwise the rows are
// indexed by order_book_id and date.
inline constexpr Op<4> GET_FACTOR{"get_factor",
                                  {{"security_codes", NORVANE_CODES},
                                   {"factor", "str"},
                                   {"start_date", NORVANE_DAY, "None"},
                                   {"end_date", NORVANE_DAY, "None"}},
                                  "Optional[pandas.DataFrame]",
                                  "\n"
                                  "        获取财务因子\n"
                                  "            默认返回证券的最新一条数据，通过start_date、end_date获取更多数据\n"
                                  "\n"
                                  "        :param security_codes: 证券代码，字符串（多个逗号分隔）或者集合\n"
                                  "        :param factor: 因子名称\n"
                                  "        :param start_date: 开始日期 示例 20220101\n"
                                  "        :param end_date:  结束日期 示例 20220101\n"
                                  "        :return: DateFrame | None\n"
                                  "        "};
// get_factor submits this to its worker pool with the first three arguments by position and the
// dates by keyword, so both the order of the rows and the names start_date and end_date matter.
// The dates are int because get_factor has already converted them, and they are compared directly
// with the file's date column. None stands for an unknown symbol or an ordinary error, which is
// logged; the collection leaves it out, so one failed security does not end the whole call.
inline constexpr Op<5> LOAD_FACTOR_INFO{"_load_factor_info",
                                        {{"security_code", "str"},
                                         {"factor", "str"},
                                         {"table", "str"},
                                         {"start_date", "Optional[int]", "None"},
                                         {"end_date", "Optional[int]", "None"}},
                                        "Optional[pandas.DataFrame]"};

// position comparison, dashboard, strategy-service updates
inline constexpr Op<3> COMPARE_STRATEGY_POSITION_WITH_ACCOUNT{
    "compare_strategy_position_with_account",
    {{"task_id", "Union[str, int]"}, {"trade_date", NORVANE_URL_DAY, "None"}, {"df", "bool", "True"}},
    "Union[pandas.DataFrame, List[Dict[str, Any]], None]",
                                                              "\n"
                                                              "        比较策略持仓和账号真实持仓\n"
                                                              "        :param task_id: 策略运行任务id\n"
                                                              "        :param trade_date: 交易日，默认为最近交易日\n"
                                                              "        :param df: 默认 True返回pd.DataFrame，False返回列表\n"
                                                              "        :return:\n"
                                                              "        "};
// The ":return:" line is indented by four spaces and the rest by at least eight. Since help()
// removes only the smallest indentation, the other lines keep four spaces in its output.
inline constexpr Op<0> STRATEGY_DASHBOARD{"strategy_dashboard", {}, "Dict[str, Any]",
                                          "\n"
                                          "        策略仪表盘\n"
                                          "        用于策略关键数据的展示和策略运行监控\n"
                                          "        task_info:策略任务数据展示\n"
                                          "            task_id：任务id\n"
                                          "            task_type： 进程类型\n"
                                          "            pid： 进程id\n"
                                          "            ppid： 父进程id\n"
                                          "            process_status： 进程状态\n"
                                          "            heartbeat_time:  心跳时间\n"
                                          "            task_url： 任务接口\n"
                                          "            task_pid： 任务pid 理论上应该和pid一致\n"
                                          "            message： 错误信息\n"
                                          "        position_diff：策略、账户持仓差异\n"
                                          "            code: 证券代码\n"
                                          "            trade_date: 交易日\n"
                                          "            exchange: 交易所\n"
                                          "            total: 策略持仓数\n"
                                          "            closable: 持仓可用数\n"
                                          "            market_value: 市值\n"
                                          "            frozen: 策略冻结数\n"
                                          "            price: 持仓价格\n"
                                          "            total_account: 账户持仓数\n"
                                          "            closable_account: 账户可卖数\n"
                                          "            total_diff: 持仓数差异\n"
                                          "            closable_diff: 可卖数差异\n"
                                          "            position_in_strategy：策略持仓是否包含该标的 1包含 0不包含\n"
                                          "    :return: dict\n"
                                          "        "};
// mode comes last and defaults to 'production', so a call that leaves it out is a production call;
// any other mode has to be named. The result is None, so, unlike post_signal, the return value
// tells a caller nothing about the outcome.
inline constexpr Op<3> UPDATE_STRATEGY_POSITION{"update_strategy_position",
                                                {{"task_id", "Union[str, int]"},
                                                 {"update_position_dict", "Dict[str, Any]"},
                                                 {"mode", "str", "'production'"}},
                                                "None"};
// init_balance is required, while mode falls back to 'production' just as in the position update
// above. The two defaults should stay equal, or a caller using both without a mode would address
// different ones.
inline constexpr Op<3> UPDATE_STRATEGY_CAPITAL{"update_strategy_capital",
                                               {{"task_id", "Union[str, int]"},
                                                {"init_balance", "float"},
                                                {"mode", "str", "'production'"}},
                                               "None"};

#undef NORVANE_DAY
#undef NORVANE_URL_DAY
// the loaders that cachetools wraps: the instance is their first,
// positional-only parameter
inline constexpr Op<1> LOAD_A_STOCK_SECURITIES{"_load_A_stock_securities", {{"self", "Any"}},
                                               "Dict[str, Dict[str, Any]]"};
// self counts as a declared parameter here, which makes this an Op<2> although callers choose only
// the market. The default 'CN' repeats that of the five calendar operations above and should
// change with them. The result is a pandas.DatetimeIndex, whereas get_trading_dates declares a
// numpy array and the single-day lookups a datetime.date.
inline constexpr Op<2> LOAD_TRADE_DATE{"_load_trade_date", {{"self", "Any"}, {"market", "str", "'CN'"}},
                                       "pandas.DatetimeIndex"};

#undef NORVANE_CODES

}  // namespace ops
}  // namespace data
}  // namespace norvane
