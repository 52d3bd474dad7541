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

// _run and _create_web_ui are thread bodies that wait inside the interpreter
// (time.sleep, serve_forever). At interpreter exit the interpreter ends a
// daemon thread that wants the GIL back by unwinding its stack; no C++ object
// that drops a Python reference may be on that stack then. So both are plain
// CPython functions that hold their references by hand (an unwound stack
// simply leaks them).

PyObject *run(PyObject *self, PyObject *) {
    PyObject *beat = PyUnicode_FromString(HEARTBEAT);
    PyObject *info = PyUnicode_InternFromString("info");
    PyObject *sleep = PyUnicode_InternFromString("sleep");
    PyObject *three = PyLong_FromLong(3);
    PyObject *time = PyImport_ImportModule("time");
    while (beat && info && sleep && three && time) {
        PyObject *log = PyObject_GetAttrString(self, "_log");
        if (!log) break;
        PyObject *r = PyObject_CallMethodObjArgs(log, info, beat, nullptr);
        Py_DECREF(log);
        if (!r) break;
        Py_DECREF(r);
        r = PyObject_CallMethodObjArgs(time, sleep, three, nullptr);
        if (!r) break;
        Py_DECREF(r);
    }
    Py_XDECREF(beat);
    Py_XDECREF(info);
    Py_XDECREF(sleep);
    Py_XDECREF(three);
    Py_XDECREF(time);
    return nullptr;  // only an error ends the loop
}

namespace {
// The console's server, bound and entered; a new reference, or NULL with the
// error set.
PyObject *open_console(PyObject *self, PyObject *port) {
    try {
        obj owner = py::reinterpret_borrow<obj>(self);
        obj value = py::cpp_function([owner]() { return obj(owner.attr("_stock_account_no")); });
        return open_admin_console(py::reinterpret_borrow<obj>(port), CONSOLE_TITLE, value, owner.attr("_log"))
            .release()
            .ptr();
    } catch (py::error_already_set &err) {
        err.restore();
    } catch (py::builtin_exception &err) {
        err.set_error();
    } catch (const std::exception &err) {
        PyErr_SetString(PyExc_RuntimeError, err.what());
    }
    return nullptr;
}
}  // namespace

PyObject *create_web_ui(PyObject *self, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"port", nullptr};
    PyObject *port = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_create_web_ui", const_cast<char **>(keywords), &port))
        return nullptr;
    PyObject *server = open_console(self, port);
    if (!server) return nullptr;
    PyObject *r = PyObject_CallMethod(server, "serve_forever", nullptr);
    // Leaving the with statement: the server is closed, an error of serving kept.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject *closed = PyObject_CallMethod(server, "server_close", nullptr);
    Py_DECREF(server);
    if (!closed) {
        if (type) PyErr_Clear();
        else return nullptr;
    }
    Py_XDECREF(closed);
    PyErr_Restore(type, value, tb);
    if (!r) return nullptr;
    Py_DECREF(r);
    Py_RETURN_NONE;
}

}  // namespace trade
}  // namespace norvane
