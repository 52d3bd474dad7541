// Module body of norvane.quote.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(quote, m) {
    py::options options;
    options.disable_function_signatures();
}
