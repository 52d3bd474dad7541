// Values as they enter a URL of the gateway or the strategy service.
#pragma once

#include "data/refs.hpp"
#include "data/texts.hpp"

namespace norvane {
namespace data {

// str(value) percent-encoded (nothing kept but letters, digits and "_.-~"),
// so that "/", "?", "&", "#" or "%" inside a value cannot change which
// resource or which parameters the request names. Digits, dates
// ("2023-01-01") and plain words pass unchanged.
template <typename V>
Ref url_piece(const V &value) {
    Ref args = safe::tuple(safe::str(value));
    return call_with(safe::module_attr(O.urllib_parse, "quote"), args, keywords("safe", from_utf8("")));
}

// url_piece(value) as one path segment. A segment "." or ".." would still be
// taken as a step within the path (the HTTP library resolves dot segments,
// also when written %2E), so such a value is refused with
// ValueError(message()) before anything is sent; a check that holds with
// assertions disabled too.
template <typename V, typename Message>
Ref path_segment(const V &value, Message message) {
    Ref segment = url_piece(value);
    if (safe::equal(segment, from_utf8(".")) || safe::equal(segment, from_utf8("..")))
        fail(PyExc_ValueError, message());
    return segment;
}

// A task id as one path segment; "." and ".." give "invalid task id: '..'".
template <typename V>
Ref task_segment(const V &task_id) {
    return path_segment(task_id, [&] {
        return call_method(from_utf8(text::INVALID_TASK_ID), N.format, safe::str(task_id));
    });
}

}  // namespace data
}  // namespace norvane
