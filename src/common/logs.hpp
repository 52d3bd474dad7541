// The loggers of the clients.
#pragma once

#include "common/ref.hpp"

namespace norvane {
namespace safe {

// The format of the log lines every module writes.
inline constexpr char LOG_FORMAT[] = "[%(asctime)-15s] %(message)s";

// logging.basicConfig(format=LOG_FORMAT).
void basic_config();

// logging.getLogger(name), read now from the logging module.
Ref get_logger(const char *name);

// A client's logger: basic_config(), then owner.<attr_name> =
// logging.getLogger(logger_name) and its setLevel(level).
void install_logger(PyObject *owner, PyObject *attr_name, const char *logger_name, PyObject *level);

}  // namespace safe
}  // namespace norvane
