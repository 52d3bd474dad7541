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
inline constexpr char SECURITY_TYPES[] = "股票,基金";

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
inline constexpr char ORDER_SENT[] = "报单：";
inline constexpr char ORDER_REFUSED[] = "报单失败：";
inline constexpr char CANCEL_SENT[] = "撤单：";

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

// The texts above and the fixed parts of requests, events and log lines that
// the report and order paths use as Python objects, made once at import (the
// field N.<field> of trade.hpp's table).
#define TRADE_TEXTS(X)                                                                                      \
    X(status_unknown, text::STATUS_UNKNOWN) X(status_sending, text::STATUS_SENDING)                         \
    X(status_placed, text::STATUS_PLACED) X(status_part_filled, text::STATUS_PART_FILLED)                   \
    X(status_filled, text::STATUS_FILLED) X(status_cancelled, text::STATUS_CANCELLED)                       \
    X(status_part_cancelled, text::STATUS_PART_CANCELLED) X(status_failed, text::STATUS_FAILED)             \
    X(status_not_processed, text::STATUS_NOT_PROCESSED) X(cancel_failure, text::CANCEL_FAILURE)             \
    X(connected, text::CONNECTED) X(disconnected, text::DISCONNECTED) X(ws_error, text::WS_ERROR)           \
    X(order_sent, text::ORDER_SENT) X(order_refused, text::ORDER_REFUSED) X(cancel_sent, text::CANCEL_SENT) \
    X(security_types, text::SECURITY_TYPES)                                                                 \
    X(failed_prefix, "failed(") X(filled_prefix, "filled(") X(closing, ")") X(comma, ",")                   \
    X(cancelled_format, "cancelled(%s)") X(placed_format, "placed(%s)")                                     \
    X(empty, "") X(space, " ") X(bracket_space, "] ") X(status_part, ", status: ") X(reply_part, ", reply: ") \
    X(sh, "SH") X(sz, "SZ") X(key_code, "code") X(key_exchange, "exchange") X(key_quantity, "quantity")     \
    X(key_original_id, "originalId") X(key_stock_account_no, "stock_account_no") X(sdk_tag, "sdk")          \
    X(report_topic, "report:") X(sub_type, "SUB") X(securities_path, "/api/securities/securities")          \
    X(json_type, "application/json") X(console_started, text::CONSOLE_STARTED)                              \
    X(heartbeat_line, text::HEARTBEAT)                                                                      \
    X(securities_key, "securities_info_dict")

}  // namespace trade
}  // namespace norvane
