// Keep-alive loops of the trade client and its admin console.
#include "trade/trade.hpp"

namespace norvane {
namespace trade {

// Both may run on a daemon thread of the script's, and run_forever stays in
// _run until the process ends: references held as safe::Ref (exit_safe.hpp).
safe::Ref run_forever(Arg self) {
    safe::Ref port = safe::free_port();
    safe::call_method(safe::attr(self, N._log), N.info, safe::concat(N.console_started, safe::str(port)));
    safe::start_thread(safe::attr(self, N._create_web_ui).get(), "admin_web_ui", safe::tuple(port).get(),
                       safe::Daemon::inherit);
    safe::call_method(self, N._run);
    return safe::Ref::none();
}

safe::Ref run_background(Arg self) {
    safe::start_thread(safe::attr(self, N._run).get(), "trade_api_service", safe::tuple().get(), safe::Daemon::yes);
    return safe::Ref::none();
}

// The heartbeat loop. The process usually ends inside its sleep, which
// unwinds this frame without the GIL: its Refs then leave their references
// alone (exit_safe.hpp). Bound raw (METH_NOARGS), so it returns the pending
// error as NULL itself.
PyObject *run(PyObject *self, PyObject *) {
    try {
        for (;;) {
            safe::call_method(safe::attr(self, N._log), N.info, N.heartbeat_line);
            safe::call(safe::module_attr(modules().time, "sleep"), safe::integer(3));
        }
    } catch (safe::PyError &) {
        return nullptr;
    }
}

}  // namespace trade
}  // namespace norvane
