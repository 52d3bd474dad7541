// The time-outs, each thread's kept session, and the REST request helper
// (net.hpp); the session's redirects, its adapter and the WebSocketApp are
// made by the other pieces of net_parts.hpp.
#include "common/net.hpp"

#include "common/after_fork.hpp"
#include "common/exit_safe.hpp"
#include "common/net_parts.hpp"
#include "common/pycache.hpp"

#include <utility>

namespace norvane {

namespace {
// Strong references kept for the life of the process (each module has its
// own copy of these; the settings object is the same for all four).
PyObject *g_settings = nullptr;      // norvane._timeouts
PyObject *g_local = nullptr;         // threading.local(): each thread's kept session
PyObject *g_session_name = nullptr;  // "session", its attribute

// The fork generation (after_fork.hpp) the calling thread's session was made
// in (one per thread and module, as the sessions are); a forked child makes its own.
thread_local unsigned long t_session_fork = 0;
}  // namespace

void install_network_settings() {
    if (g_settings) return;
    py::module_ package = py::module_::import("norvane");
    py::object settings = py::getattr(package, "_timeouts", py::none());
    if (settings.is_none()) {
        settings = py::module_::import("types").attr("SimpleNamespace")(
            py::arg("connect") = timeouts::CONNECT, py::arg("read") = timeouts::READ,
            py::arg("bulk_read") = timeouts::BULK_READ, py::arg("websocket") = timeouts::WEBSOCKET,
            py::arg("console") = timeouts::CONSOLE);
        package.attr("_timeouts") = settings;
    }
    net::make_redirect_classes();
    net::make_adapter_class();
    net::make_app_class();
    g_local = keep(safe::as_object(safe::module_attr(modules().threading, "local"))());
    g_session_name = intern("session");
    g_settings = keep(std::move(settings));
}

namespace safe {

bool status_ok(PyObject *resp) { return compare(attr(resp, common_names().status_code), integer(200), Py_EQ); }

Ref network_timeout(const char *name) { return Ref::steal(PyObject_GetAttrString(g_settings, name)); }

namespace {
// The calling thread's kept session, made at its first request in this
// process with the exact-path adapter mounted. In a forked child the session
// the thread had in the parent is dropped as it is: its sockets are closed
// with the object, never shut down, so the parent's connections go on.
Ref kept_session() {
    unsigned long generation = after_fork::generation();
    PyObject *session = PyObject_GetAttr(g_local, g_session_name);
    if (session) {
        Ref inherited = Ref::steal(session);
        if (t_session_fork == generation) return inherited;
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError();
        PyErr_Clear();
    }
    Ref made = call(net::session_class());
    net::mount_kept_adapters(made);
    set_attr(g_local, g_session_name, made);
    t_session_fork = generation;
    net::forget_kept_servers();
    return made;
}
}  // namespace

Ref http_request(const char *method, PyObject *url, Ref kwargs, Reads reads) {
    set_item(kwargs, "timeout",
             tuple(network_timeout("connect"), network_timeout(reads == Reads::bulk ? "bulk_read" : "read")));
    Ref session = kept_session();
    net::start_redirect_chain();
    Ref resp;
    try {
        Ref request = attr(session, common_names().request);
        resp = call_with(request.get(), Ref::steal(Py_BuildValue("(sO)", method, url)).get(), kwargs.get());
    } catch (PyError &) {
        // pending: kept across the clean-up below, then raised
    }
    // No cookie goes on to the thread's next request (one request's redirects
    // carry them, as they always did); an error of the request is kept.
    {
        KeptError kept;
        try {
            Ref::steal(PyObject_CallMethod(net::get(session.get(), "cookies").get(), "clear", nullptr));
        } catch (PyError &) {
            if (!kept.held()) resp = Ref();  // the clean-up's error is the call's
        }
    }
    if (!resp) throw PyError();
    return resp;
}

}  // namespace safe

}  // namespace norvane
