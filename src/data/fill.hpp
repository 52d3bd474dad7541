// Lines built from a text of texts.hpp and values: fill<text::X>(a, b) puts
// str(a) and str(b) in place of the text's "{}" marks, in order, giving the
// same bytes as adding the pieces and str() of each value. The number of
// values is checked against the marks when compiling. The line is a Ref (see
// refs.hpp).
#pragma once

#include <cstddef>
#include <cstring>

#include "data/refs.hpp"

namespace norvane {
namespace data {

constexpr std::size_t count_marks(const char *text) {
    std::size_t n = 0;
    for (; *text; ++text)
        if (text[0] == '{' && text[1] == '}') ++n, ++text;
    return n;
}

template <const auto &Text, typename... Values>
Ref fill(const Values &...values) {
    static_assert(count_marks(Text) == sizeof...(Values), "one value for each {} of the text");
    Ref line = from_utf8("");
    const char *piece = Text;
    auto add = [&](PyObject *value) {
        const char *mark = std::strstr(piece, "{}");
        Ref before = Ref::steal(PyUnicode_FromStringAndSize(piece, static_cast<Py_ssize_t>(mark - piece)));
        line = concat(line, before, safe::str(value));
        piece = mark + 2;
    };
    (add(safe::ptr(values)), ...);
    return concat(line, from_utf8(piece));
}

}  // namespace data
}  // namespace norvane
