#include "trade/fast.hpp"

namespace norvane {
namespace trade {

void install_fast_method(py::object cls, const char *name, PyCFunction call, const char *sig, const char *doc) {
    def_raw_method(cls, name, call, METH_FASTCALL | METH_KEYWORDS, sig, doc);
}

}  // namespace trade
}  // namespace norvane
