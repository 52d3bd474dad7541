// Module body of norvane.trade.
#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(trade, m) {
    py::options options;
    options.disable_function_signatures();
}
