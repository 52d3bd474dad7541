// Small helpers shared by the strategy-service updates, the position
// comparison, the dashboard and the archive.
#pragma once

#include <pybind11/pybind11.h>

#include "common/pyutil.hpp"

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

// The error's own text, str(exc), as Python shows it ("'x'" for a KeyError).
inline py::str error_text(py::error_already_set &err) { return py::str(err.value()); }

// True for an error of the Exception family; KeyboardInterrupt, SystemExit and
// other BaseException errors must pass through any catch-all handling.
inline bool is_exception(py::error_already_set &err) { return err.matches(PyExc_Exception); }

// Error line of a refused strategy-service request: the URL and the raw body
// in Python's byte-string form.
inline void log_refused(py::handle self, py::handle url, py::handle resp) {
    log(self, "error",
        py::str("请求服务接口失败,服务地址：") + py::str(url) + py::str("，") + py::str(resp.attr("content")));
}

// A value that enters a URL as one path segment: its text form,
// percent-encoded ("/", "?" and "#" included); ordinary ids are unchanged.
// A segment "." or ".." is written "%2E" / "%2E%2E": requests would resolve
// a literal one away (and sends the encoded one as the dots themselves).
inline py::str path_segment(py::handle value) {
    py::str segment = import_attr("urllib.parse", "quote")(py::str(value), py::arg("safe") = "");
    if (segment.equal(py::str(".")) || segment.equal(py::str("..")))
        segment = segment.attr("replace")(".", "%2E");
    return segment;
}

}  // namespace svc
}  // namespace data
}  // namespace norvane
