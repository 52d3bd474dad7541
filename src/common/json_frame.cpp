/*
 * Decodes a frame by calling the json scanner directly and falls back to json.loads for whatever
 * the scanner does not fully consume. load_json_frame must have run first, since json_frame uses
 * both globals unchecked.
 */
#include "common/json_frame.hpp"

#include "common/exit_safe.hpp"
#include "common/pycache.hpp"

namespace norvane {

namespace {
PyObject *g_loads = nullptr;
PyObject *g_scan_once = nullptr;
}  // namespace

void load_json_frame() {
    py::object json = py::reinterpret_borrow<py::object>(modules().json);
    g_loads = keep(json.attr("loads"));
    g_scan_once = keep(json.attr("_default_decoder").attr("scan_once"));
}

PyObject *json_frame(PyObject *text) {
    if (PyUnicode_CheckExact(text)) {
        PyObject *pair = PyObject_CallFunction(g_scan_once, "On", text, static_cast<Py_ssize_t>(0));
        if (pair) {
            PyObject *value = nullptr;
            // The second item is the index where scanning stopped: '{"a":1}' gives 7, its length,
            // but with a trailing space 7 is not 8 and loads decides.
            if (PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 &&
                PyLong_AsSsize_t(PyTuple_GET_ITEM(pair, 1)) == PyUnicode_GET_LENGTH(text)) {
                value = PyTuple_GET_ITEM(pair, 0);
                // The tuple owns value, so take a reference before the tuple goes.
                safe::raw_incref(value);
            }
            safe::raw_decref(pair);
            if (value) return value;
        }
        PyErr_Clear();
    }
    return PyObject_CallFunctionObjArgs(g_loads, text, nullptr);
}

}  // namespace norvane
