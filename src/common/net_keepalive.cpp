// The adapter of each kept session (net.hpp, "Kept connections"): requests'
// HTTPAdapter, whose send looks after the calling thread's kept connections
// to each server (their idle limit, the one resend of a query whose kept
// connection the server closed as it went out), and whose request_url sends a
// path that starts with "//" as written.
#include "common/exit_safe.hpp"
#include "common/net_parts.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {
namespace net {

using safe::PyError;
using safe::Ref;

namespace {
PyObject *g_adapter_base = nullptr;      // requests.adapters.HTTPAdapter
PyObject *g_adapter_send = nullptr;      // HTTPAdapter.send
PyObject *g_adapter_class = nullptr;     // its subclass below
PyObject *g_parse_url = nullptr;         // urllib3.util.parse_url
PyObject *g_connection_error = nullptr;  // requests.exceptions.ConnectionError
PyObject *g_protocol_error = nullptr;    // urllib3.exceptions.ProtocolError

// The connections a session keeps to one server: when its last reply came
// back (seconds of a steady clock), and how long they may stay idle after it.
struct KeptServer {
    double used;
    double idle_limit;
};

// State of the calling thread's kept session, one per thread and module as
// the sessions are. Plain C++: nothing here is a Python object.
//   t_kept    the servers ("scheme://host:port") the session keeps a
//             connection to: none before the first reply, after a reply that
//             closes it, or after a request that failed
//   t_origin  the start of the last URL sent, up to its path ("scheme://
//   t_server  host:port" as written), and its server: parse_url costs about
//             20 us (over 1 % of a round trip on loopback), and a thread's
//             requests mostly go to one server
thread_local std::unordered_map<std::string, KeptServer> t_kept;
thread_local std::string t_origin, t_server;

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The server a URL (str) goes to.
std::string server_of(PyObject *url) {
    std::string text = utf8(url);
    size_t scheme_end = text.find("://");
    size_t end = scheme_end == std::string::npos ? text.size() : text.find_first_of("/?#", scheme_end + 3);
    text.resize(std::min(end, text.size()));
    if (text != t_origin) {
        Ref parts = safe::call(g_parse_url, url);
        t_server = server_key(get(parts.get(), "scheme").get(), get(parts.get(), "host").get(),
                              get(parts.get(), "port").get());
        t_origin = std::move(text);
    }
    return t_server;
}

// request_url(self, request, proxies): HTTPAdapter's, except that a path that
// starts with "//" (a base URL that ends in "/" joined with "/api/...") is
// sent as written. requests 2.32 and 2.33 turn a leading "//" into "/", other
// releases keep it; sending it as written gives one behaviour whatever the
// release. A proxied request (the whole URL as target) is left as requests
// builds it.
PyObject *exact_request_url(PyObject *self, PyObject *args, PyObject *kwargs) {
    static const char *names[] = {"request", "proxies", nullptr};
    PyObject *request, *proxies;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:request_url", const_cast<char **>(names), &request,
                                     &proxies))
        return nullptr;
    try {
        Ref url = Ref::steal(PyObject_CallMethod(g_adapter_base, "request_url", "OOO", self, request, proxies));
        Ref path = safe::str(get(request, "path_url"));
        Ref starts = Ref::steal(PyObject_CallMethod(path.get(), "startswith", "s", "//"));
        if (!safe::is_true(starts)) return url.release();
        Ref stripped = Ref::steal(PyObject_CallMethod(path.get(), "lstrip", "s", "/"));
        bool same = safe::equal(url, safe::concat(safe::from_utf8("/"), stripped));
        return same ? path.release() : url.release();
    } catch (PyError &) {
        return nullptr;
    }
}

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
// BrokenPipeError. The error stays pending as it was.
bool closed_before_reply() {
    if (!PyErr_ExceptionMatches(g_connection_error)) return false;
    PyObject *raw_type, *raw_value, *raw_tb;
    PyErr_Fetch(&raw_type, &raw_value, &raw_tb);
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_tb);
    Ref type = Ref::steal(raw_type), value = Ref::steal(raw_value);
    Ref tb = raw_tb ? Ref::steal(raw_tb) : Ref();
    bool closed = false;
    try {
        Ref args = get(value.get(), "args");  // ConnectionError(error, request=...)
        if (safe::length(args) > 0) {
            Ref cause = safe::item_at(args, 0);
            if (PyErr_GivenExceptionMatches(cause.get(), g_protocol_error)) {
                Ref inner = get(cause.get(), "args");
                if (safe::length(inner) > 1) {
                    Ref error = safe::item_at(inner, 1);
                    closed = PyErr_GivenExceptionMatches(error.get(), PyExc_ConnectionResetError) ||
                             PyErr_GivenExceptionMatches(error.get(), PyExc_BrokenPipeError);
                }
            }
        }
    } catch (PyError &) {
        PyErr_Clear();  // a look-up that failed: not that case
    }
    PyErr_Restore(type.release(), value.release(), tb.release());
    return closed;
}

// After a failed request to server (its error pending, and pending again
// after): the connections to server are closed, so that none is kept unknown
// to t_kept (urllib3 has dropped the one the request failed on).
void forget_after_failure(PyObject *adapter, const std::string &server) {
    safe::KeptError failed;
    t_kept.erase(server);
    close_server(adapter, server);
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
        Ref reply;
        try {
            reply = call_base(g_adapter_send, self, args, kwargs);
        } catch (PyError &) {
            if (!may_resend || !closed_before_reply()) {
                forget_after_failure(self, server);
                throw;
            }
            PyErr_Clear();
            t_kept.erase(server);
            close_server(self, server);
            try {
                reply = call_base(g_adapter_send, self, args, kwargs);
            } catch (PyError &) {
                forget_after_failure(self, server);
                throw;
            }
        }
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
}  // namespace

std::string utf8(PyObject *text) {
    Py_ssize_t size = 0;
    const char *bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (!bytes) throw PyError();
    return std::string(bytes, static_cast<size_t>(size));
}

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

Ref call_base(PyObject *fn, PyObject *self, PyObject *args, PyObject *kwargs) {
    Ref full = Ref::steal(PyTuple_New(PyTuple_GET_SIZE(args) + 1));
    PyTuple_SET_ITEM(full.get(), 0, Ref::borrow(self).release());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
        PyTuple_SET_ITEM(full.get(), i + 1, Ref::borrow(PyTuple_GET_ITEM(args, i)).release());
    return Ref::steal(PyObject_Call(fn, full.get(), kwargs));
}

void make_adapter_class() {
    py::object base = py::module_::import("requests.adapters").attr("HTTPAdapter");
    py::object cls = make_class("norvane", "ExactPathAdapter", py::make_tuple(base));
    def_raw_method(cls, "request_url", c_function(&exact_request_url), METH_VARARGS | METH_KEYWORDS,
                   "($self, /, request, proxies)", nullptr);
    def_raw_method(cls, "send", c_function(&kept_send), METH_VARARGS | METH_KEYWORDS, "($self, request, /, **kwargs)",
                   "HTTPAdapter.send, with the kept connections to the server closed first when idle too long, "
                   "and a query sent once more when one of them closes before its reply.");
    g_adapter_send = keep(base.attr("send"));
    g_adapter_base = keep(std::move(base));
    g_adapter_class = keep(std::move(cls));
    g_parse_url = keep(py::module_::import("urllib3.util").attr("parse_url"));
    g_connection_error = keep(py::module_::import("requests.exceptions").attr("ConnectionError"));
    g_protocol_error = keep(py::module_::import("urllib3.exceptions").attr("ProtocolError"));
}

void mount_kept_adapters(const Ref &session) {
    for (const char *prefix : {"http://", "https://"}) {
        Ref adapter = safe::call(g_adapter_class);
        Ref::steal(PyObject_CallMethod(session.get(), "mount", "sO", prefix, adapter.get()));
    }
}

void forget_kept_servers() { t_kept.clear(); }

}  // namespace net
}  // namespace norvane
