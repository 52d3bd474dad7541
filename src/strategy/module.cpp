// Module body of norvane.strategy.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(strategy, m) {
    py::options options;
    options.disable_function_signatures();
}
