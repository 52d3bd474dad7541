// Runs a step and turns an error of Python's Exception family into a value.
// KeyboardInterrupt, SystemExit and other BaseException errors pass through
// unchanged; C++ errors that pybind11 would turn into Exception subclasses
// (cast errors and the like) count as ordinary errors.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

namespace norvane {
namespace data {
namespace py = pybind11;

// Returns body(); on an ordinary error returns on_error(text of the error).
template <typename Body, typename OnError>
py::object catch_exception(Body &&body, OnError &&on_error) {
    py::object text;
    try {
        return body();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        text = py::str(e.value());
    } catch (const py::builtin_exception &e) {
        text = py::str(e.what());
    }
    return on_error(text);
}

}  // namespace data
}  // namespace norvane
