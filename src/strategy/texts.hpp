// Texts of norvane.strategy.
#pragma once

namespace norvane {
namespace strategy {

inline constexpr char STRATEGY_TEMPLATE[] = "\nfrom norvane.api import *\n";
inline constexpr char LOGGER_NAME[] = "strategy";
inline constexpr char CONSOLE_TITLE[] = "策略控制台： ";
inline constexpr char CONSOLE_STARTED[] = "控制台启动： http://127.0.0.1:";
inline constexpr char HEARTBEAT[] = "服务心跳";
inline constexpr char QUOTE_CONNECTED[] = "行情服务已连接";
inline constexpr char QUOTE_DISCONNECTED[] = "行情服务已断开";
// Logged when run_forever is left by an exception (Ctrl-C, sys.exit in a
// signal handler) and the strategy's handlers have stopped.
inline constexpr char STRATEGY_STOPPED[] = "策略已停止，不再处理行情和下单；控制台保持进程运行，再按一次Ctrl-C退出";

}  // namespace strategy
}  // namespace norvane
