#include "common/net.hpp"

#include "common/fast_method.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/exit_safe.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
PyObject *g_adapter_send = nullptr;   // HTTPAdapter.send
PyObject *g_local = nullptr;          // threading.local(): each thread's kept session
PyObject *g_session_name = nullptr;   // "session", its attribute
PyObject *g_parse_url = nullptr;      // urllib3.util.parse_url
PyObject *g_too_many_redirects = nullptr;  // requests.exceptions.TooManyRedirects
PyObject *g_rebuild_auth = nullptr;   // requests.Session.rebuild_auth
PyObject *g_connection_error = nullptr;  // requests.exceptions.ConnectionError
PyObject *g_protocol_error = nullptr;    // urllib3.exceptions.ProtocolError
PyObject *g_redirect_handler = nullptr;    // urllib's HTTPRedirectHandler, loop-free subclass
PyObject *g_redirect_request = nullptr;    // HTTPRedirectHandler.redirect_request
PyObject *g_build_opener = nullptr;   // urllib.request.build_opener
PyObject *g_opener = nullptr;         // the urllib opener with the handler (made at first use)

// The connections a session keeps to one server: when its last reply came
// back (seconds of a steady clock), and how long they may stay idle after it.
struct KeptServer {
    double used;
    double idle_limit;
};

// State of the calling thread's kept session, one per thread and module as
// the sessions are. Plain C++: nothing here is a Python object.
//   t_session_pid  the process that made the session; a forked child makes its own
//   t_kept         the servers ("scheme://host:port") the session keeps a
//                  connection to: none before the first reply, after a reply
//                  that closes it, or after a request that failed
//   t_chain        the requests (method and URL as sent) of the current call:
//                  the first and the redirects it followed so far
thread_local pid_t t_session_pid = 0;
thread_local std::unordered_map<std::string, KeptServer> t_kept;
thread_local std::vector<std::string> t_chain;
// The server of the last URL sent (a one-entry cache: a thread mostly sends
// to the same URLs).
thread_local std::string t_last_url, t_last_server;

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

using safe::PyError;
using safe::Ref;

Ref get(PyObject *o, const char *name) { return Ref::steal(PyObject_GetAttrString(o, name)); }

// fn(self, *args, **kwargs): a base class's method called from the override
// that received args and kwargs (kwargs may be null).
PyObject *call_base(PyObject *fn, PyObject *self, PyObject *args, PyObject *kwargs) {
    PyObject *full = PyTuple_New(PyTuple_GET_SIZE(args) + 1);
    if (!full) return nullptr;
    Py_INCREF(self);
    PyTuple_SET_ITEM(full, 0, self);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        Py_INCREF(PyTuple_GET_ITEM(args, i));
        PyTuple_SET_ITEM(full, i + 1, PyTuple_GET_ITEM(args, i));
    }
    PyObject *r = PyObject_Call(fn, full, kwargs);
    Py_DECREF(full);
    return r;
}

// The UTF-8 bytes of a str.
std::string utf8(PyObject *text) {
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (!bytes) throw PyError();
    return std::string(bytes, static_cast<size_t>(size));
}

std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "scheme://host:port" of a server, as urllib3 tells pools apart (scheme and
// host in lower case, the scheme's port when none is given).
std::string server_key(PyObject *scheme, PyObject *host, PyObject *port) {
    std::string s = scheme == Py_None ? std::string() : lower(utf8(scheme));
    std::string h = host == Py_None ? std::string() : lower(utf8(host));
    long number = s == "https" ? 443 : 80;
    if (port != Py_None) {
        number = PyLong_AsLong(port);
        if (number == -1 && PyErr_Occurred()) throw PyError();
    }
    return s + "://" + h + ":" + std::to_string(number);
}

// The server a URL (str) goes to.
std::string server_of(PyObject *url) {
    std::string text = utf8(url);
    if (text != t_last_url) {
        Ref parts = safe::call(g_parse_url, url);
        t_last_server = server_key(get(parts.get(), "scheme").get(), get(parts.get(), "host").get(),
                                   get(parts.get(), "port").get());
        t_last_url = std::move(text);
    }
    return t_last_server;
}

// A request as it goes out: its method and its URL in the form urllib3
// sends it in (scheme and host in lower case, the port given, %-escapes in
// capitals, no dot segments, no fragment), so that two spellings of one URL
// compare equal.
std::string sent_as(PyObject *request) {
    Ref parts = safe::call(g_parse_url, get(request, "url"));
    return utf8(get(request, "method").get()) + " " +
           server_key(get(parts.get(), "scheme").get(), get(parts.get(), "host").get(),
                      get(parts.get(), "port").get()) +
           utf8(get(parts.get(), "request_uri").get());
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

// rebuild_auth(self, prepared_request, response): requests' own, then, for a
// redirect that would send a request the chain has sent already (the same
// method to the same URL), the error of a chain that is too long:
// TooManyRedirects("Exceeded <max_redirects> redirects.", response=response).
// requests calls it last before it sends the redirect, with the method and
// URL final, and the response read to its end.
PyObject *loop_free_rebuild_auth(PyObject *self, PyObject *args) {
    PyObject *next, *resp;
    if (!PyArg_ParseTuple(args, "OO:rebuild_auth", &next, &resp)) return nullptr;
    try {
        Ref::steal(PyObject_CallFunctionObjArgs(g_rebuild_auth, self, next, resp, nullptr));
        std::string sent = sent_as(get(resp, "request").get());
        if (std::find(t_chain.begin(), t_chain.end(), sent) == t_chain.end()) t_chain.push_back(std::move(sent));
        if (std::find(t_chain.begin(), t_chain.end(), sent_as(next)) == t_chain.end()) Py_RETURN_NONE;
        Ref limit = get(self, "max_redirects");
        Ref message = Ref::steal(PyUnicode_FromFormat("Exceeded %S redirects.", limit.get()));
        Ref error = safe::call_with(g_too_many_redirects, safe::tuple(message), safe::keywords("response", resp));
        PyErr_SetObject(g_too_many_redirects, error.get());
        return nullptr;
    } catch (PyError &) {
        return nullptr;
    }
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

// Closes the adapter's pooled connections to server: its pools for that
// server are dropped (urllib3 makes a new one at the next request). Through a
// proxy the connections go to the proxy: all of them are closed.
void close_server(PyObject *adapter, const std::string &server) {
    Ref pools = get(get(adapter, "poolmanager").get(), "pools");
    Ref keys = Ref::steal(PyObject_CallMethod(pools.get(), "keys", nullptr));
    safe::for_each(keys, [&](const Ref &key) {
        std::string of_key = server_key(get(key.get(), "key_scheme").get(), get(key.get(), "key_host").get(),
                                        get(key.get(), "key_port").get());
        if (of_key != server) return;
        if (PyObject_DelItem(pools.get(), key.get()) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw PyError();
            PyErr_Clear();
        }
    });
    Ref proxied = Ref::steal(PyObject_CallMethod(get(adapter, "proxy_manager").get(), "values", nullptr));
    safe::for_each(proxied,
                   [](const Ref &manager) { Ref::steal(PyObject_CallMethod(manager.get(), "clear", nullptr)); });
}

// The comma-separated items of a header's value, in lower case and without
// the spaces around them (none when the reply lacks the header).
std::vector<std::string> header_items(PyObject *headers, const char *name) {
    std::vector<std::string> items;
    Ref value = Ref::steal(PyObject_CallMethod(headers, "get", "s", name));
    if (value.is_none()) return items;
    std::string text = lower(utf8(value.get()));
    for (size_t from = 0; from <= text.size();) {
        size_t to = std::min(text.find(',', from), text.size());
        size_t first = text.find_first_not_of(" \t", from);
        size_t last = text.find_last_not_of(" \t", to - 1);
        if (first < to && last != std::string::npos && last >= first) items.push_back(text.substr(first, last - first + 1));
        from = to + 1;
    }
    return items;
}

// How long the connection that resp came on may stay idle before the next
// request reuses it: KEEP_IDLE (net.hpp), or less where the server tells its
// own limit ("Keep-Alive: timeout=N"): N - 1 s, or N / 2 under 2 s, a margin
// for the time a request takes to reach it. -1 when the reply closes the
// connection ("Connection: close").
double idle_limit_after(PyObject *resp) {
    Ref headers = get(resp, "headers");
    for (const std::string &item : header_items(headers.get(), "Connection"))
        if (item == "close") return -1;
    double limit = KEEP_IDLE;
    for (const std::string &item : header_items(headers.get(), "Keep-Alive")) {
        if (item.compare(0, 8, "timeout=") != 0) continue;
        const char *number = item.c_str() + 8;
        char *end = nullptr;
        double server = std::strtod(number, &end);
        if (end == number || *end != '\0' || !(server >= 0)) continue;
        limit = std::min(limit, std::max(server - 1, server / 2));
    }
    return limit;
}

// True when the pending error is requests' ConnectionError for a connection
// that ended before any byte of the reply came: urllib3's
// ProtocolError("Connection aborted.", error) over the socket's
// ConnectionResetError (http.client's RemoteDisconnected is one) or
// BrokenPipeError. The error stays pending.
bool closed_before_reply() {
    if (!PyErr_ExceptionMatches(g_connection_error)) return false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    bool closed = false;
    PyObject *args = value ? PyObject_GetAttrString(value, "args") : nullptr;
    PyObject *cause = args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    if (cause && PyErr_GivenExceptionMatches(cause, g_protocol_error)) {
        PyObject *inner = PyObject_GetAttrString(cause, "args");
        if (inner && PyTuple_Check(inner) && PyTuple_GET_SIZE(inner) > 1) {
            PyObject *error = PyTuple_GET_ITEM(inner, 1);
            closed = PyErr_GivenExceptionMatches(error, PyExc_ConnectionResetError) ||
                     PyErr_GivenExceptionMatches(error, PyExc_BrokenPipeError);
        }
        Py_XDECREF(inner);
    }
    Py_XDECREF(args);
    PyErr_Clear();  // a look-up that failed: not that case
    PyErr_Restore(type, value, tb);
    return closed;
}

// send(self, request, **kwargs): HTTPAdapter's, around which the calling
// thread's kept connections to the request's server are looked after (each
// step of a redirect chain comes here):
//   - idle for longer than their limit (idle_limit_after), they are closed
//     first, so that a server that closes idle connections has not done so as
//     the request goes out;
//   - a GET (every query) that fails on one of them before any byte of the
//     reply came (the server closed it as the request went out) is sent once
//     more, on a new connection. Nothing else is sent again: not a request that
//     timed out, nor any other method (an order is sent once);
//   - after a failed request, or a reply that closes its connection, none is
//     kept.
PyObject *kept_send(PyObject *self, PyObject *args, PyObject *kwargs) {
    try {
        if (PyTuple_GET_SIZE(args) < 1) {
            PyErr_SetString(PyExc_TypeError, "send() missing the request");
            return nullptr;
        }
        PyObject *request = PyTuple_GET_ITEM(args, 0);
        std::string server = server_of(get(request, "url").get());
        bool reused = false;
        auto kept = t_kept.find(server);
        if (kept != t_kept.end()) {
            reused = steady_seconds() - kept->second.used <= kept->second.idle_limit;
            if (!reused) {
                close_server(self, server);
                t_kept.erase(server);
            }
        }
        bool may_resend = reused && utf8(get(request, "method").get()) == "GET";
        PyObject *resp = call_base(g_adapter_send, self, args, kwargs);
        if (!resp && may_resend && closed_before_reply()) {
            PyErr_Clear();
            t_kept.erase(server);
            close_server(self, server);
            resp = call_base(g_adapter_send, self, args, kwargs);
        }
        if (!resp) {
            safe::KeptError failed;
            t_kept.erase(server);
            close_server(self, server);
            return nullptr;
        }
        Ref reply = Ref::steal(resp);
        double limit = idle_limit_after(reply.get());
        if (limit < 0)
            t_kept.erase(server);
        else
            t_kept[server] = KeptServer{steady_seconds(), limit};
        return reply.release();
    } catch (PyError &) {
        return nullptr;
    }
}

void make_adapter_class() {
    py::object base = py::module_::import("requests.adapters").attr("HTTPAdapter");
    py::object cls = make_class("norvane", "ExactPathAdapter", py::make_tuple(base));
    def_op<&exact_request_url, REQUEST_URL>(cls);
    def_raw_method(cls, "send", c_function(&kept_send), METH_VARARGS | METH_KEYWORDS, "($self, request, /, **kwargs)",
                   "HTTPAdapter.send, with the connections to the server closed first when idle too long.");
    g_adapter_send = keep(base.attr("send"));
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
    def_raw_method(cls, "rebuild_auth", &loop_free_rebuild_auth, METH_VARARGS,
                   "($self, prepared_request, response, /)",
                   "Session.rebuild_auth, then TooManyRedirects for a redirect the chain has sent already.");
    g_urljoin = keep(py::module_::import("urllib.parse").attr("urljoin"));
    py::module_ errors = py::module_::import("requests.exceptions");
    g_too_many_redirects = keep(errors.attr("TooManyRedirects"));
    g_connection_error = keep(errors.attr("ConnectionError"));
    g_protocol_error = keep(py::module_::import("urllib3.exceptions").attr("ProtocolError"));
    g_rebuild_auth = keep(base.attr("rebuild_auth"));
    g_parse_url = keep(py::module_::import("urllib3.util").attr("parse_url"));
    g_session_base = keep(std::move(base));
    g_session_class = keep(std::move(cls));
    g_local = keep(safe::as_object(safe::module_attr(modules().threading, "local"))());
    g_session_name = intern("session");
}

// redirect_request(self, req, fp, code, msg, headers, newurl) of urllib's
// loop-free redirect handler: the base's, with the URL of the chain's first
// request counted as visited, so that with max_repeats 1 urllib refuses the
// first redirect back to any URL of the chain (its error for a chain that is
// too long: HTTPError with inf_msg) instead of sending it again.
PyObject *loop_free_redirect_request(PyObject *self, PyObject *args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "redirect_request() missing the request");
        return nullptr;
    }
    PyObject *req = PyTuple_GET_ITEM(args, 0);
    if (!PyObject_HasAttrString(req, "redirect_dict")) {
        PyObject *first = PyObject_GetAttrString(req, "full_url");
        PyObject *visited = first ? PyDict_New() : nullptr;
        PyObject *once = visited ? PyLong_FromLong(1) : nullptr;
        int failed = !once || PyDict_SetItem(visited, first, once) < 0 ||
                     PyObject_SetAttrString(req, "redirect_dict", visited) < 0;
        Py_XDECREF(first);
        Py_XDECREF(visited);
        Py_XDECREF(once);
        if (failed) return nullptr;
    }
    return call_base(g_redirect_request, self, args, nullptr);
}

// urllib.request.HTTPRedirectHandler, with a redirect chain that visits no
// URL twice (loop_free_redirect_request); the longest chain stays at urllib's
// ten redirects (the first URL now counts among the visited ones).
void make_redirect_handler_class() {
    py::object base = py::module_::import("urllib.request").attr("HTTPRedirectHandler");
    py::object cls = make_class("norvane", "LoopFreeRedirectHandler", py::make_tuple(base));
    def_raw_method(cls, "redirect_request", &loop_free_redirect_request, METH_VARARGS,
                   "($self, req, fp, code, msg, headers, newurl, /)",
                   "HTTPRedirectHandler.redirect_request, the first URL of the chain counted as visited.");
    cls.attr("max_repeats") = 1;
    cls.attr("max_redirections") = base.attr("max_redirections").cast<int>() + 1;
    g_redirect_request = keep(base.attr("redirect_request"));
    g_redirect_handler = keep(std::move(cls));
    g_build_opener = keep(py::module_::import("urllib.request").attr("build_opener"));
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

// connect of one socket (made once; each function made from it holds its socket).
PyMethodDef *bounded_connect_def() {
    static PyMethodDef *def = method_def("connect", c_function(&bounded_connect), METH_VARARGS | METH_KEYWORDS,
                                         "($self, url, /, **options)", nullptr);
    return def;
}

// __setattr__ of the bounded app: each WebSocket that run_forever puts in
// "sock" gets the bounded connect before it connects.
PyObject *bounded_app_setattr(PyObject *self, PyObject *args) {
    PyObject *name, *value;
    if (!PyArg_ParseTuple(args, "OO:__setattr__", &name, &value)) return nullptr;
    if (value != Py_None && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "sock") == 0) {
        PyObject *connect = PyCFunction_NewEx(bounded_connect_def(), value, nullptr);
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
    make_redirect_handler_class();
    make_app_class();
    g_settings = keep(std::move(settings));
}

namespace safe {

bool status_ok(PyObject *resp) { return compare(attr(resp, common_names().status_code), integer(200), Py_EQ); }

Ref network_timeout(const char *name) { return Ref::steal(PyObject_GetAttrString(g_settings, name)); }

// The calling thread's kept session, made at its first request in this
// process with the exact-path adapter mounted. In a forked child the session
// the thread had in the parent is dropped as it is: its sockets are closed
// with the object, never shut down, so the parent's connections go on.
Ref kept_session() {
    pid_t pid = getpid();
    PyObject *session = PyObject_GetAttr(g_local, g_session_name);
    if (session) {
        if (t_session_pid == pid) return Ref::steal(session);
        Py_DECREF(session);
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError();
        PyErr_Clear();
    }
    Ref made = call(g_session_class);
    if (mount_exact_paths(made.get()) < 0) throw PyError();
    set_attr(g_local, g_session_name, made);
    t_session_pid = pid;
    t_kept.clear();
    return made;
}

Ref http_request(const char *method, PyObject *url, Ref kwargs, Reads reads) {
    set_item(kwargs, "timeout",
             tuple(network_timeout("connect"), network_timeout(reads == Reads::bulk ? "bulk_read" : "read")));
    Ref session = kept_session();
    t_chain.clear();
    PyObject *resp = nullptr;
    {
        Ref request = attr(session, common_names().request);
        Ref args = Ref::steal(Py_BuildValue("(sO)", method, url));
        resp = PyObject_Call(request.get(), args.get(), kwargs.get());
    }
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

Ref websocket_app_class() { return Ref::borrow(g_app_class); }

Ref open_url(const Ref &request, const Ref &timeout) {
    if (!g_opener) {
        Ref opener = call(g_build_opener, g_redirect_handler);
        if (!g_opener) g_opener = opener.release();
    }
    Ref open = Ref::steal(PyObject_GetAttrString(g_opener, "open"));
    return call_with(open, tuple(request), keywords("timeout", timeout));
}
}  // namespace safe

}  // namespace norvane
