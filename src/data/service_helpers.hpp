// Small helpers shared by the strategy-service updates, the position
// comparison, the dashboard and the archive.
#pragma once

#include <pybind11/pybind11.h>

#include "common/pyutil.hpp"
#include "data/fill.hpp"
#include "data/texts.hpp"
#include "data/url_parts.hpp"

namespace norvane {
namespace data {
namespace svc {
namespace py = pybind11;

// "assert cond" without a message (AssertionError with no arguments),
// skipped like any assertion under "python -O".
inline void bare_assert(bool cond) {
    if (!cond && assertions_enabled()) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

// self.log.<level>(message): one pre-formatted line, no %-arguments.
inline void log(py::handle self, const char *level, py::object message) {
    self.attr("log").attr(level)(message);
}

// True for an error of the Exception family; KeyboardInterrupt, SystemExit and
// other BaseException errors must pass through any catch-all handling.
inline bool is_exception(py::error_already_set &err) { return err.matches(PyExc_Exception); }

// Error line of a refused strategy-service request: the URL and the raw body
// in Python's byte-string form.
inline void log_refused(py::handle self, py::handle url, py::handle resp) {
    log(self, "error", fill<text::SERVICE_REFUSED>(url, resp.attr("content")));
}

using data::task_segment;

}  // namespace svc
}  // namespace data
}  // namespace norvane
