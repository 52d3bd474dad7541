// Terminal information and the default request-header set, shared by the
// data and trade clients. The three operations are methods of both client
// classes; they look up uuid and socket at call time, so tests can patch them.
#pragma once

#include <pybind11/pybind11.h>

#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"

namespace norvane {
namespace py = pybind11;

// They run during a login, which may run under a callback on a client thread,
// and look host names up: bound with def_op, their references held as
// safe::Ref (exit_safe.hpp).
// _get_hard_disk_mac(self): the MAC address, six lower-case hex pairs joined by ":".
safe::Ref get_hard_disk_mac(Arg self);
// _get_hard_disk_local_ip(self): socket.gethostbyname(socket.gethostname()).
safe::Ref get_hard_disk_local_ip(Arg self);
// _get_hard_disk(self): "PC;IIP=127.0.0.1;IPORT=NA;LIP=<ip>;MAC=<mac>;HD=;PCN=;CPU=;PI=;VOL=".
safe::Ref get_hard_disk(Arg self);

// Binds the three operations above as methods of cls, in that order.
void def_terminal_methods(py::object cls);

// The default header set, built afresh through the object's own operations:
// harddisk, Host, ip, mac (in this order). Held as a safe::Ref: it is built
// during a login, which a callback on a client thread may run.
safe::Ref default_headers(py::handle self);

}  // namespace norvane
