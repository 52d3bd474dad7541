// Keep-alive loops of the trade client and its admin console.
#include "common/console.hpp"
#include "trade/texts.hpp"
#include "trade/trade.hpp"

namespace norvane {
namespace trade {
using namespace text;

// Both may run on a daemon thread of the script's, and run_forever stays in
// _run until the process ends: references held as safe::Ref (exit_safe.hpp).
safe::Ref run_forever(py::handle self, py::handle *) {
    safe::Ref port = safe::free_port();
    safe::call_method(safe::attr(self, N._log), N.info, safe::concat(N.console_started, safe::str(port)));
    safe::start_thread(safe::attr(self, N._create_web_ui).get(), "admin_web_ui", safe::tuple(port).get(),
                       safe::Daemon::inherit);
    safe::call_method(self, N._run);
    return safe::Ref::none();
}

safe::Ref run_background(py::handle self, py::handle *) {
    safe::start_thread(safe::attr(self, N._run).get(), "trade_api_service", safe::tuple().get(), safe::Daemon::yes);
    return safe::Ref::none();
}

// The heartbeat loop. It sleeps until the process ends, which may happen
// inside the sleep; so the references are held by hand (see def_raw_method).
PyObject *run(PyObject *self, PyObject *) {
    for (;;) {
        PyObject *log = PyObject_GetAttrString(self, "_log");
        if (!log) return nullptr;
        PyObject *r = PyObject_CallMethod(log, "info", "s", HEARTBEAT);
        Py_DECREF(log);
        if (!r) return nullptr;
        Py_DECREF(r);
        r = PyObject_CallMethod(modules().time, "sleep", "i", 3);
        if (!r) return nullptr;
        Py_DECREF(r);
    }
}

}  // namespace trade
}  // namespace norvane
