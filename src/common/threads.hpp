// The clients' threads, all threading.Thread objects with names.
#pragma once

#include "common/ref.hpp"

namespace norvane {
namespace safe {

// thread_class(target=target, name=name[, args=args][, daemon=...]), started
// and returned. args null: not passed; Daemon::yes: daemon=True, inherit:
// not passed (the thread inherits the flag of the thread that starts it);
// thread_class null: threading.Thread, read now.
enum class Daemon { yes, inherit };
Ref start_thread(PyObject *target, const char *name, PyObject *args, Daemon daemon,
                 PyObject *thread_class = nullptr);

}  // namespace safe
}  // namespace norvane
