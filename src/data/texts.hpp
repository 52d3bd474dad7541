// Texts of norvane.data (UTF-8): messages, log lines and the order-plan
// columns, compared byte for byte by the tests. "{}" marks where a value goes:
// str(value) for the lines built with fill() (fill.hpp); the few marked
// "str.format" go through Python's str.format instead, as they always have.
#pragma once

namespace norvane {
namespace data {
namespace text {

// set-up and login
// Used whenever no data_url is configured. The reserved ".invalid" domain
// never resolves, so an unconfigured client fails fast instead of reaching
// some unintended host.
inline constexpr char DEFAULT_DATA_URL[] = "https://data.norvane.invalid";
inline constexpr char LOGIN_FAILED[] = "请求登录接口失败: {}";
inline constexpr char NO_TOKEN[] = "token无效";
inline constexpr char NO_USER_ID[] = "userId无效";

// accounts, capital, positions
inline constexpr char ACCOUNT_INVALID[] = "账号无效";
inline constexpr char ACCOUNTS_FAILED[] = "查询账户失败：{}";                    // status code
inline constexpr char MARGIN_POSITIONS_FAILED[] = "查询持仓失败,{}, {}";         // status code, body
inline constexpr char POSITIONS_FAILED[] = "查询持仓失败{},{}, {}";              // account, status code, body

// ticks, bars, calendar, factors, securities, signal
inline constexpr char FREQUENCY_UNSUPPORTED[] = "frequency值不支持：{}";
inline constexpr char GET_PRICE[] = "get_price: {}";
inline constexpr char CALENDAR_FAILED[] = "获取交易日历失败：market={}";
inline constexpr char CALENDAR_LOADED[] = "加载交易日历, total: {}, range: [{},{}]";
inline constexpr char FACTOR_UNKNOWN[] = "因子[{}]不存在!";
inline constexpr char FACTOR_LOAD_FAILED[] = "加载因子数据失败,{},factor:{},security:{}";  // error, factor, code
inline constexpr char SECURITY_TYPES[] = "股票,基金";  // the types asked of the security list
inline constexpr char LOAD_FAILED[] = "获取券信息失败！";
inline constexpr char NO_SIGNAL_NAME[] = "信号名称无效";
inline constexpr char NO_SIGNAL_DATA[] = "信号数据无效";

// order planning
inline constexpr char BAD_ARGUMENT_TYPE[] =
    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
inline constexpr char PLAN_TOTALS[] = "目标市值{}， 计划下单市值{}， 计划差额{}";
inline constexpr char ACCOUNT_QUERY_FAILED[] = "查询账户失败，account_no:{}";
inline constexpr char CURRENT_ACCOUNT[] = "当前账户：{} {} ";  // name, account type
inline constexpr char MARGIN_NEEDS_TOTAL[] = "两融目标总资产total_value必填";
inline constexpr char CAPITAL_QUERY_FAILED[] = "查询资金失败,account_no:{}";
inline constexpr char CURRENT_CAPITAL[] = "当前总资产：{}, 总市值：{}";
inline constexpr char PLAN_VALUES[] = "总资产: {}, 目标资产: {}, 目标权重: {}";
inline constexpr char POSITIONS_QUERY_FAILED[] = "查询持仓失败,account_no: {}";
inline constexpr char TARGET_POSITIONS[] = "目标持仓：{}";
inline constexpr char SELL_UNTARGETED[] = "减仓{}：{},实际可卖出{}";  // code, holding, sellable
inline constexpr char OPEN_POSITION[] = "建仓{}: {}";
inline constexpr char NO_PRICE_SKIPPED[] = "获取最新价失败{}，跳过该标的下单";
inline constexpr char REDUCE[] = "减仓{}: {}";
inline constexpr char REDUCE_TOO_FEW[] = "减仓{}: 0, 可卖数不足{}";  // code, minimum unit
inline constexpr char INCREASE[] = "增仓{}：{}";
inline constexpr char INCREASE_TOO_FEW[] = "增仓{}：0, 下单数不足{}股";  // code, minimum unit
inline constexpr char PLAN_START[] = "********下单计划START********";
inline constexpr char PLAN_END[] = "********下单计划END********";
inline constexpr char NO_EXCHANGE[] = "获取交易所失败{}，检查是否是股票标的！";
inline constexpr const char *PLAN_COLUMNS[] = {"代码", "市场", "数量", "相对权重", "方向"};

// strategy-service reads
inline constexpr char POSITIONS_READ_ERROR[] = "get_strategy_positions with error:{}, {}";  // str.format
inline constexpr char TRADES_READ_ERROR[] = "get_strategy_trades with error:{}, {}";        // str.format
inline constexpr char ORDERS_READ_ERROR[] = "get_strategy_orders with error:{}, {}";        // str.format
inline constexpr char CAPITAL_READ_ERROR[] = "get_strategy_capitals with error: {}";        // str.format
inline constexpr char TASKS_READ_ERROR[] = "get_strategy_tasks with error: {}";             // str.format
inline constexpr char INCOMPLETE_READ[] = "查询数据不完整：total:{}, record count: {}";
inline constexpr char NO_STRATEGY_URL[] = "strategy_url不能为空！";
inline constexpr char INVALID_TASK_ID[] = "invalid task id: {!r}";  // str.format

// strategy-service updates
inline constexpr char SERVICE_REFUSED[] = "请求服务接口失败,服务地址：{}，{}";  // URL, raw body
inline constexpr char UPDATE_FAILED[] = "更新失败: {}";
inline constexpr char POSITION_UPDATED[] = "更新成功，更新目标持仓：{}";
inline constexpr char BALANCE_NOT_NUMBER[] = "init_balance必须为数字";
inline constexpr char CAPITAL_UPDATED[] = "更新成功，目标可用：{}";

// position comparison
inline constexpr char NO_TASK_ID[] = "task_id不能为空！";
inline constexpr char TASK_NOT_FOUND[] = "策略[{}]不存在！";
inline constexpr char TASK_WITHOUT_ACCOUNT[] = "参数错误：策略持仓账户为空！";
inline constexpr char TASK_WITHOUT_POSITIONS[] = "策略[{}]持仓为空！";
inline constexpr char ACCOUNT_NOT_FOUND[] = "Norvane账户不存在:{}";
inline constexpr char ACCOUNT_POSITIONS_FAILED[] = "查询账户持仓失败，account_no={}";

// dashboard
inline constexpr char PID_MISMATCH[] = "任务pid和进程pid不一致！！！";
inline constexpr char HEARTBEAT_LATE[] = "最近心跳时间：{}，心跳超时！";
inline constexpr char NO_STRATEGY_URL_PARAM[] = "参数策略服务地址[strategy_url]不能为空！";
inline constexpr char STRATEGY_SERVICE_ERROR[] = "请求策略服务异常：{}";

// archive: each block's start and failure lines put their head before the
// shared tail (str.format)
inline constexpr char ARCHIVE_POSITIONS[] = "持仓归档 > ";
inline constexpr char ARCHIVE_POSITIONS_FAILED[] = "持仓归档失败 > ";
inline constexpr char ARCHIVE_TRADES[] = "成交归档 > ";
inline constexpr char ARCHIVE_TRADES_FAILED[] = "成交归档失败: ";
inline constexpr char ARCHIVE_ORDERS[] = "委托归档 > ";
inline constexpr char ARCHIVE_ORDERS_FAILED[] = "委托归档失败 > ";
inline constexpr char ARCHIVE_CAPITAL[] = "资金归档 > ";
inline constexpr char ARCHIVE_CAPITAL_FAILED[] = "资金归档失败 > ";
inline constexpr char ARCHIVE_START[] = "任务id: {}, 交易账号：{}, 归档路径: {}";  // str.format
inline constexpr char ARCHIVE_FAILED[] = "任务id {}，{}";                          // str.format
inline constexpr char ARCHIVE_OUTSIDE[] = "归档文件不在归档目录内：{}";

}  // namespace text
}  // namespace data
}  // namespace norvane
