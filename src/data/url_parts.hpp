// Values as they enter a URL of the gateway or the strategy service.
#pragma once

#include <pybind11/pybind11.h>

#include "common/pyutil.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {
namespace py = pybind11;

// str(value) percent-encoded (nothing kept but letters, digits and "_.-~"),
// so that "/", "?", "&", "#" or "%" inside a value cannot change which
// resource or which parameters the request names. Digits, dates
// ("2023-01-01") and plain words pass unchanged.
inline py::str url_piece(py::handle value) {
    return import_attr("urllib.parse", "quote")(py::str(value), py::arg("safe") = "");
}

// url_piece(value) as one path segment. A segment "." or ".." would still be
// taken as a step within the path (the HTTP library resolves dot segments,
// also when written %2E), so such a value is refused with
// ValueError(message()) before anything is sent; a check that holds with
// assertions disabled too.
template <typename Message>
py::str path_segment(py::handle value, Message message) {
    py::str segment = url_piece(value);
    if (segment.equal(py::str(".")) || segment.equal(py::str(".."))) raise(PyExc_ValueError, message());
    return segment;
}

// A task id as one path segment; "." and ".." give "invalid task id: '..'".
inline py::str task_segment(py::handle task_id) {
    return path_segment(task_id, [&] { return py::str(text::INVALID_TASK_ID).attr("format")(py::str(task_id)); });
}

}  // namespace data
}  // namespace norvane
