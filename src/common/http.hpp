// The one way the modules send HTTP requests: requests' own functions, with
// one rule that holds whatever the requests release.
//
// A base URL that ends in "/" joined with a path ("http://host:8080/" +
// "/api/user/token/") gives a path that starts with "//". The URL is sent as
// written, with both slashes: requests 2.28 to 2.31 and 2.34 and newer do so,
// but 2.32 and 2.33 turn a leading "//" into "/", so that the same
// configuration would reach another path depending on the release installed.
#pragma once

#include <pybind11/pybind11.h>

namespace norvane {
namespace py = pybind11;

// The callable that sends `url` with the HTTP method `method` ("get", "post"),
// to be called as requests.<method>(url, **kwargs) is. Most URLs get
// requests.<method> itself, looked up anew on each call; a URL whose path
// starts with "//" gets the same call through a requests session whose
// adapter keeps that path as written.
py::object requests_function(const char *method, py::handle url);

// True when the path of `url` (after "scheme://authority") starts with "//".
bool path_starts_with_double_slash(py::handle url);

}  // namespace norvane
