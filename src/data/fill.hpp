// Lines built from a text of texts.hpp and values: fill<text::X>(a, b) puts
// str(a) and str(b) in place of the text's "{}" marks, in order, giving the
// same bytes as adding the pieces and str() of each value. The number of
// values is checked against the marks when compiling.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>

namespace norvane {
namespace data {
namespace py = pybind11;

constexpr std::size_t count_marks(const char *text) {
    std::size_t n = 0;
    for (; *text; ++text)
        if (text[0] == '{' && text[1] == '}') ++n, ++text;
    return n;
}

template <const auto &Text, typename... Values>
py::str fill(const Values &...values) {
    static_assert(count_marks(Text) == sizeof...(Values), "one value for each {} of the text");
    py::list parts;
    const char *piece = Text;
    auto add = [&](py::handle value) {
        const char *mark = std::strstr(piece, "{}");
        parts.append(py::str(piece, static_cast<std::size_t>(mark - piece)));
        parts.append(py::str(value));
        piece = mark + 2;
    };
    (add(values), ...);
    parts.append(py::str(piece));
    return py::str("").attr("join")(parts);
}

}  // namespace data
}  // namespace norvane
