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
    start_thread_inherit(self.attr("_create_web_ui"), "admin_web_ui", py::make_tuple(port));
    self.attr("_run")();
    return py::none();
}

obj run_background(obj self) {
    start_thread(self.attr("_run"), "trade_api_service", true, py::tuple());
    return py::none();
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
