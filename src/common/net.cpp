#include "common/net.hpp"

#include "common/fast_method.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/exit_safe.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace norvane {

namespace {
// Strong references kept for the life of the process (each module has its
// own copy of these; the settings object is the same for all four).
PyObject *g_settings = nullptr;       // norvane._timeouts
PyObject *g_session_base = nullptr;   // requests.Session
PyObject *g_session_class = nullptr;  // its same-origin subclass
PyObject *g_urljoin = nullptr;        // urllib.parse.urljoin
PyObject *g_app_class = nullptr;      // the bounded WebSocketApp
PyObject *g_adapter_base = nullptr;   // requests.adapters.HTTPAdapter
PyObject *g_adapter_class = nullptr;  // its exact-path subclass
PyObject *g_local = nullptr;          // threading.local(): each thread's kept session
PyObject *g_session_name = nullptr;   // "session", its attribute

// When the calling thread's kept session last finished a request (seconds of
// a steady clock; 0: never). One per thread and module, as the sessions are.
thread_local double t_last_used = 0;

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True when following the redirect from resp to target would leave the
// origin of resp's URL. The comparison is requests' own (should_strip_auth:
// scheme, host and port, with its allowance for an upgrade to https on the
// standard ports). A target that cannot be parsed (say, a port out of range)
// leaves the origin too. -1 on an error.
int leaves_origin(PyObject *session, PyObject *resp, PyObject *target) {
    PyObject *from = PyObject_GetAttrString(resp, "url");
    if (!from) return -1;
    PyObject *to = PyObject_CallFunctionObjArgs(g_urljoin, from, target, nullptr);
    PyObject *elsewhere = to ? PyObject_CallMethod(session, "should_strip_auth", "OO", from, to) : nullptr;
    Py_DECREF(from);
    Py_XDECREF(to);
    if (!elsewhere) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
        PyErr_Clear();
        return 1;
    }
    int r = PyObject_IsTrue(elsewhere);
    Py_DECREF(elsewhere);
    return r;
}

// get_redirect_target(self, resp): requests' own answer, or None for a
// redirect off the origin, which ends the redirect chain at that reply.
PyObject *same_origin_redirect_target(PyObject *self, PyObject *resp) {
    PyObject *target = PyObject_CallMethod(g_session_base, "get_redirect_target", "OO", self, resp);
    if (!target || target == Py_None) return target;
    int elsewhere = leaves_origin(self, resp, target);
    if (elsewhere == 0) return target;
    Py_DECREF(target);
    if (elsewhere < 0) return nullptr;
    Py_RETURN_NONE;
}

// The adapter of a request whose URL path starts with "//" (a base URL that
// ends in "/" joined with "/api/..."): HTTPAdapter, except that the path is
// sent as written. requests 2.32 and 2.33 turn a leading "//" into "/", other
// releases keep it; sending it as written gives one behaviour whatever the
// release. A proxied request (the whole URL as target) is left as requests
// builds it.
safe::Ref exact_request_url(Arg self, Arg request_, Arg proxies) {
    using safe::Ref;
    PyObject *request = request_.ptr();
    Ref url = Ref::steal(PyObject_CallMethod(g_adapter_base, "request_url", "OOO", self.ptr(), request, proxies.ptr()));
    Ref path = safe::str(Ref::steal(PyObject_GetAttrString(request, "path_url")));
    Ref starts = Ref::steal(PyObject_CallMethod(path.get(), "startswith", "s", "//"));
    if (!safe::is_true(starts)) return url;
    Ref stripped = Ref::steal(PyObject_CallMethod(path.get(), "lstrip", "s", "/"));
    int same = PyObject_RichCompareBool(url.get(), safe::concat(safe::from_utf8("/"), stripped).get(), Py_EQ);
    if (same < 0) throw safe::PyError();
    return same ? std::move(path) : std::move(url);
}

inline constexpr Op<2> REQUEST_URL{"request_url", {{"request", "Any"}, {"proxies", "Any"}}, "str"};

void make_adapter_class() {
    py::object base = py::module_::import("requests.adapters").attr("HTTPAdapter");
    py::object cls = make_class("norvane", "ExactPathAdapter", py::make_tuple(base));
    def_op<&exact_request_url, REQUEST_URL>(cls);
    g_adapter_base = keep(std::move(base));
    g_adapter_class = keep(std::move(cls));
}

// Mounts the exact-path adapter on session for http and https. -1 on an error.
int mount_exact_paths(PyObject *session) {
    for (const char *prefix : {"http://", "https://"}) {
        PyObject *adapter = PyObject_CallObject(g_adapter_class, nullptr);
        PyObject *r = adapter ? PyObject_CallMethod(session, "mount", "sO", prefix, adapter) : nullptr;
        Py_XDECREF(adapter);
        if (!r) return -1;
        Py_DECREF(r);
    }
    return 0;
}

void make_session_class() {
    py::object base = safe::as_object(safe::module_attr(modules().requests, "Session"));
    py::object cls = make_class("norvane", "SameOriginSession", py::make_tuple(base));
    def_raw_method(cls, "get_redirect_target", &same_origin_redirect_target, METH_O, "($self, resp, /)",
                   "The redirect target of resp, or None where it would leave the origin.");
    g_urljoin = keep(py::module_::import("urllib.parse").attr("urljoin"));
    g_session_base = keep(std::move(base));
    g_session_class = keep(std::move(cls));
    g_local = keep(safe::as_object(safe::module_attr(modules().threading, "local"))());
    g_session_name = intern("session");
}

// The session's close: its pooled connections closed (the session stays
// usable and opens new ones); an error already raised is kept. Returns false
// when close failed.
bool close_session(PyObject *session) {
    safe::KeptError kept;
    PyObject *r = PyObject_CallMethod(session, "close", nullptr);
    Py_XDECREF(r);
    return r != nullptr;
}

// The connect of one WebSocket made by a bounded app's run_forever: the
// class's connect with the websocket time-out added when the socket has none
// (no default time-out set), taken off again once the connection is open. It
// removes itself from the instance first, so the instance keeps no reference
// to itself.
PyObject *bounded_connect(PyObject *ws, PyObject *args, PyObject *kwargs) {
    if (PyObject_DelAttrString(ws, "connect") < 0) return nullptr;
    PyObject *current = PyObject_CallMethod(ws, "gettimeout", nullptr);
    if (!current) return nullptr;
    bool unset = current == Py_None;
    Py_DECREF(current);
    PyObject *options = kwargs ? PyDict_Copy(kwargs) : PyDict_New();
    if (!options) return nullptr;
    PyObject *r = nullptr;
    int given = PyDict_Contains(options, py::str("timeout").ptr());
    if (given >= 0 && unset && !given) {
        PyObject *limit = PyObject_GetAttrString(g_settings, "websocket");
        if (!limit || PyDict_SetItemString(options, "timeout", limit) < 0) given = -1;
        Py_XDECREF(limit);
    }
    if (given >= 0) {
        PyObject *connect = PyObject_GetAttrString(ws, "connect");
        if (connect) {
            r = PyObject_Call(connect, args, options);
            Py_DECREF(connect);
        }
    }
    Py_DECREF(options);
    // The time-out we added ends with the handshake. Kept, it would make the
    // socket poll before each of its reads (three a frame), which costs the
    // quote stream about a tenth of its throughput, while the app's own loop
    // waits between frames without a bound anyway.
    if (r && unset && !given) {
        PyObject *done = PyObject_CallMethod(ws, "settimeout", "O", Py_None);
        if (!done) Py_CLEAR(r);
        Py_XDECREF(done);
    }
    return r;
}

PyMethodDef bounded_connect_def = {
    "connect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&bounded_connect)),
    METH_VARARGS | METH_KEYWORDS, "connect($self, url, /, **options)\n--\n\n"};

// __setattr__ of the bounded app: each WebSocket that run_forever puts in
// "sock" gets the bounded connect before it connects.
PyObject *bounded_app_setattr(PyObject *self, PyObject *args) {
    PyObject *name, *value;
    if (!PyArg_ParseTuple(args, "OO:__setattr__", &name, &value)) return nullptr;
    if (value != Py_None && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "sock") == 0) {
        PyObject *connect = PyCFunction_NewEx(&bounded_connect_def, value, nullptr);
        if (!connect) return nullptr;
        int rc = PyObject_SetAttrString(value, "connect", connect);
        Py_DECREF(connect);
        if (rc < 0) return nullptr;
    }
    if (PyObject_GenericSetAttr(self, name, value) < 0) return nullptr;
    Py_RETURN_NONE;
}
void make_app_class() {
    py::object cls = make_class("norvane", "BoundedWebSocketApp",
                                py::make_tuple(py::module_::import("websocket").attr("WebSocketApp")));
    def_raw_method(cls, "__setattr__", &bounded_app_setattr, METH_VARARGS, "($self, name, value, /)", nullptr);
    g_app_class = keep(std::move(cls));
}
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
    make_session_class();
    make_adapter_class();
    make_app_class();
    g_settings = keep(std::move(settings));
}

namespace safe {

bool status_ok(PyObject *resp) { return compare(attr(resp, common_names().status_code), integer(200), Py_EQ); }

Ref network_timeout(const char *name) { return Ref::steal(PyObject_GetAttrString(g_settings, name)); }

// The calling thread's kept session, made at its first request with the
// exact-path adapter mounted. Its connections are closed first when it has
// been idle longer than KEEP_IDLE (net.hpp).
Ref kept_session() {
    PyObject *session = PyObject_GetAttr(g_local, g_session_name);
    if (session) {
        if (steady_seconds() - t_last_used > KEEP_IDLE && !close_session(session)) {
            Py_DECREF(session);
            throw PyError();
        }
        return Ref::steal(session);
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError();
    PyErr_Clear();
    Ref made = call(g_session_class);
    if (mount_exact_paths(made.get()) < 0) throw PyError();
    set_attr(g_local, g_session_name, made);
    return made;
}

Ref http_request(const char *method, PyObject *url, Ref kwargs, Reads reads) {
    set_item(kwargs, "timeout",
             tuple(network_timeout("connect"), network_timeout(reads == Reads::bulk ? "bulk_read" : "read")));
    Ref session = kept_session();
    PyObject *resp = nullptr;
    {
        Ref request = attr(session, common_names().request);
        Ref args = Ref::steal(Py_BuildValue("(sO)", method, url));
        resp = PyObject_Call(request.get(), args.get(), kwargs.get());
    }
    t_last_used = steady_seconds();
    // No cookie goes on to the thread's next request (one request's redirects
    // carry them, as they always did); an error of the request is kept.
    {
        KeptError kept;
        PyObject *cookies = PyObject_GetAttrString(session.get(), "cookies");
        PyObject *cleared = cookies ? PyObject_CallMethod(cookies, "clear", nullptr) : nullptr;
        Py_XDECREF(cookies);
        Py_XDECREF(cleared);
        if (!cleared && !kept.held()) Py_CLEAR(resp);
    }
    return Ref::steal(resp);
}

}  // namespace safe

namespace safe {
Ref websocket_app_class() { return Ref::borrow(g_app_class); }
}  // namespace safe

}  // namespace norvane
