// Texts of norvane.trade (UTF-8): messages, log lines and status texts,
// compared byte for byte by the tests.
#pragma once

namespace norvane {
namespace trade {
namespace text {

// set-up and login
inline constexpr char NO_ACCOUNT[] = "配置错误：交易账号<stock_account_no>不能为空";
inline constexpr char NO_GATEWAY[] = "配置项：Norvane网关地址[gateway_url]不能为空";
inline constexpr char LOGIN_REFUSED[] = "认证失败：检查用户名和密码是否正确?";
inline constexpr char NO_TOKEN[] = "账号验证失败！";

// security list
inline constexpr char LOAD_FAILED[] = "获取券信息失败！";

// order status texts
inline constexpr char STATUS_UNKNOWN[] = "未知";
inline constexpr char STATUS_SENDING[] = "正报";
inline constexpr char STATUS_PLACED[] = "已报";
inline constexpr char STATUS_PART_FILLED[] = "部分成交";
inline constexpr char STATUS_FILLED[] = "全部成交";
inline constexpr char STATUS_CANCELLED[] = "已撤";
inline constexpr char STATUS_PART_CANCELLED[] = "部分成交其余已撤";
inline constexpr char STATUS_FAILED[] = "废单";

// order entry
inline constexpr char NO_HEADERS[] = "headers不能为空";

// report stream
inline constexpr char WAITING[] = "连接交易服务，请稍后...";
inline constexpr char CONNECT_FAILED[] = "连接交易服务失败！";
inline constexpr char CONNECTED[] = "连接交易服务成功，账号:";
inline constexpr char DISCONNECTED[] = "交易服务断开: [";
inline constexpr char WS_ERROR[] = "交易服务异常: ";
inline constexpr char STATUS_NOT_PROCESSED[] = "report status not process: %s";
inline constexpr char CANCEL_FAILURE[] = "cancel failure: {}";

// heartbeat and console
inline constexpr char CONSOLE_STARTED[] = "控制台启动： http://127.0.0.1:";
inline constexpr char HEARTBEAT[] = "服务心跳";
inline constexpr char CONSOLE_TITLE[] = "交易控制台： ";

}  // namespace text
}  // namespace trade
}  // namespace norvane
