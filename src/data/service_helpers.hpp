// Small helpers shared by the strategy-service updates, the position
// comparison, the dashboard and the archive.
#pragma once

#include "data/fill.hpp"
#include "data/refs.hpp"
#include "data/texts.hpp"
#include "data/url_parts.hpp"

namespace norvane {
namespace data {
namespace svc {

// "assert cond" without a message (AssertionError with no arguments),
// skipped like any assertion under "python -O".
inline void bare_assert(bool cond) {
    if (!cond && safe::assertions_enabled()) {
        PyErr_SetNone(PyExc_AssertionError);
        throw PyError();
    }
}

// Error line of a refused strategy-service request: the URL and the raw body
// in Python's byte-string form.
inline void log_refused(PyObject *self, const Ref &url, const Ref &resp) {
    log(self, N.error, fill<text::SERVICE_REFUSED>(url, attr(resp, N.content)));
}

using data::task_segment;

}  // namespace svc
}  // namespace data
}  // namespace norvane
