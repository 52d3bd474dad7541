/*
 * Creates a Python thread from keyword arguments alone and hands it back already started.
 */
#include "common/threads.hpp"

#include "common/pycache.hpp"

namespace norvane {
namespace safe {

Ref start_thread(PyObject *target, const char *name, PyObject *args, Daemon daemon, PyObject *thread_class) {
    Ref cls = thread_class ? Ref::borrow(thread_class) : module_attr(modules().threading, "Thread");
    Ref kwargs = keywords("target", target, "name", from_utf8(name));
    if (args) set_item(kwargs, "args", args);
    if (daemon == Daemon::yes) set_item(kwargs, "daemon", Py_True);
    Ref thread = call_with(cls, tuple(), kwargs);
    // If start() raises, call_method throws PyError and the new thread's reference is released, so
    // the caller gets no handle.
    Ref started = call_method(thread, ::norvane::common_names().start);
    return thread;
}

}  // namespace safe
}  // namespace norvane
