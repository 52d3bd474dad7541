/*
 * Sets up logging through Python's logging module, root handler first, then the owner's named
 * logger.
 */
#include "common/logs.hpp"

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

void basic_config() {
    // Does nothing once the root logger has handlers, so repeated calls are harmless.
    call_with(module_attr(modules().logging, "basicConfig"), tuple(), keywords("format", from_utf8(LOG_FORMAT)));
}

Ref get_logger(const char *name) { return call(module_attr(modules().logging, "getLogger"), from_utf8(name)); }

void install_logger(PyObject *owner, PyObject *attr_name, const char *logger_name, PyObject *level) {
    basic_config();
    set_attr(owner, attr_name, get_logger(logger_name));
    // Owners with the same logger_name share one logger, so the last level set wins.
    Ref done = call_method(attr(owner, attr_name), ::norvane::common_names().setLevel, level);
}

}  // namespace safe
}  // namespace norvane
