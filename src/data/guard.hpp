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
// the text held as a Ref (see refs.hpp). A pybind11 error becomes the
// pending one inside its handler, so that no exception object owning
// references is alive while the text is made.
template <typename Body, typename OnError>
Ref catch_exception(Body &&body, OnError &&on_error) {
    try {
        return body();
    } catch (PyError &) {
        // the error is pending
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const py::builtin_exception &e) {
        e.set_error();
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyError();
    Ref text = safe::str(safe::pending_value());
    return on_error(text);
}

}  // namespace data
}  // namespace norvane
