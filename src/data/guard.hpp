// Runs a step and turns an error of Python's Exception family into a value.
// KeyboardInterrupt, SystemExit and other BaseException errors pass through
// unchanged; C++ errors that pybind11 would turn into Exception subclasses
// (cast errors and the like) count as ordinary errors.
#pragma once

#include <pybind11/pybind11.h>

#include "data/refs.hpp"

namespace norvane {
namespace data {

// Returns body(); on an ordinary error returns on_error(text of the error),
// the text held as a Ref (see refs.hpp).
template <typename Body, typename OnError>
Ref catch_exception(Body &&body, OnError &&on_error) {
    Ref text;
    try {
        return body();
    } catch (PyError &) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        text = safe::str(safe::pending_value());
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_Exception)) throw;
        text = safe::str(e.value());
    } catch (const py::builtin_exception &e) {
        text = from_utf8(e.what());
    }
    return on_error(text);
}

}  // namespace data
}  // namespace norvane
