// Keep-alive loops of the trade client and its admin console.
#include "common/console.hpp"
#include "common/pyutil.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

obj run_forever(obj self) {
    obj port = free_port();
    self.attr("_log").attr("info")(py::str(CONSOLE_STARTED) + py::str(port));
    obj thread = import_attr("threading", "Thread")(py::arg("name") = "admin_web_ui",
                                                    py::arg("target") = self.attr("_create_web_ui"),
                                                    py::arg("args") = py::make_tuple(port));
    thread.attr("start")();
    self.attr("_run")();
    return py::none();
}

obj run_background(obj self) {
    obj thread = import_attr("threading", "Thread")(py::arg("target") = self.attr("_run"),
                                                    py::arg("args") = py::tuple(), py::arg("daemon") = true,
                                                    py::arg("name") = "trade_api_service");
    thread.attr("start")();
    return py::none();
}

obj run(obj self) {
    for (;;) {
        self.attr("_log").attr("info")(HEARTBEAT);
        sleep_seconds(3);
    }
}

obj create_web_ui(obj self, obj port) {
    obj value = py::cpp_function([self]() { return obj(self.attr("_stock_account_no")); });
    serve_admin_console(port, CONSOLE_TITLE, value, self.attr("_log"));
    return py::none();
}

}  // namespace trade
}  // namespace norvane
