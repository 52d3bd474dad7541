// Texts of norvane.quote (UTF-8): messages, log lines and the fixed parts
// of requests, compared byte for byte by the tests.
#pragma once

namespace norvane {
namespace quote {
namespace text {

// set-up, connection and requests
inline constexpr char SIGNAL_CHANNEL[] = "inproc://signal_dispatcher";
inline constexpr char MSG_NO_GATEWAY_URL[] = "配置项：Norvane网关地址[gateway_url]不能为空";
inline constexpr char MSG_NO_TOKEN[] = "验证失败";
inline constexpr char MSG_WAITING[] = "连接行情服务，请稍后";
inline constexpr char MSG_CONNECT_FAILED[] = "连接行情服务失败！";
inline constexpr char MSG_LOGIN_REFUSED[] = "认证失败：检查用户名和密码是否正确?";
inline constexpr char MSG_NOT_READY[] = "API未初始化，请调用init完成初始化!";
inline constexpr char MSG_NO_SERVER[] = "行情服务尚未初始化[init]!";
inline constexpr char MSG_CLOSED[] = "行情服务断开: [";
inline constexpr char MSG_WS_ERROR[] = "行情服务异常: ";
inline constexpr char MSG_SUB_REFUSED[] = "订阅失败: 行情服务尚未初始化[init]";
inline constexpr char MSG_NO_GATEWAY[] = "网关不存在";
inline constexpr char MSG_MINUTE_BAR_FAILED[] = "query_minute_bar失败：";
inline constexpr char MSG_SIGNAL_DROPPED[] = "信号通道已满，丢弃信号: ";
inline constexpr char MSG_CANNOT_IMPORT[] = "cannot import name '";
inline constexpr char MSG_CANNOT_IMPORT_FROM_MODEL[] = "' from 'norvane.model'";
inline constexpr char MSG_TRACEBACK[] = "Traceback: ";
inline constexpr char MSG_CLOSED_END[] = "] ";
inline constexpr char LOGIN_CONTENT_TYPE[] = "application/json";
inline constexpr char MINUTE_BAR_CONTENT_TYPE[] = "application/json;charset=UTF-8";
inline constexpr char LIVE_TICK_PATH[] = "/api/securities/level2?securities=";
inline constexpr char MINUTE_BAR_PATH[] = "/api/securities/klines/?token=";
inline constexpr char MINUTE_BAR_CHANNEL[] = "&channel=sdk";

// log lines of the subscriptions (before the security code)
inline constexpr char LOG_SUB_STOCK[] = "subscribe stock snapshot: ";
inline constexpr char LOG_SUB_FUTURE[] = "订阅期货行情: ";
inline constexpr char LOG_SUB_MINUTE_BAR[] = "订阅分钟线行情: ";
inline constexpr char LOG_SUB_SIGNAL[] = "订阅信号: ";
inline constexpr char LOG_SUB_TRANSACTION[] = "订阅逐笔: ";

}  // namespace text
using namespace text;

}  // namespace quote
}  // namespace norvane
