// The clients' threads, all threading.Thread objects with names.
#pragma once

#include "common/ref.hpp"

namespace norvane {
namespace safe {

// thread_class(target=target, name=name[, args=args][, daemon=...]), started
// and returned. args null: not passed; Daemon::yes or no: passed as True or
// False, inherit: not passed (the thread inherits the flag of the thread that
// starts it); thread_class null: threading.Thread, read now.
enum class Daemon { no = 0, yes = 1, inherit = -1 };
Ref start_thread(PyObject *target, const char *name, PyObject *args, Daemon daemon,
                 PyObject *thread_class = nullptr);

}  // namespace safe
}  // namespace norvane
