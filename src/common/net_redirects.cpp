// Redirects, for the two HTTP stacks of the package (net.hpp):
//   - requests (every REST request): the session class, whose redirects stay
//     on the origin of the URL they answer, and whose redirect chain sends no
//     request (method and URL, as sent) twice;
//   - urllib (the data service's files): an opener whose redirect chain visits
//     no URL twice.
#include "common/exit_safe.hpp"
#include "common/net_parts.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace net {

using safe::PyError;
using safe::Ref;

namespace {
PyObject *g_session_base = nullptr;        // requests.Session
PyObject *g_rebuild_auth = nullptr;        // requests.Session.rebuild_auth
PyObject *g_session_class = nullptr;       // its subclass below
PyObject *g_urljoin = nullptr;             // urllib.parse.urljoin
PyObject *g_parse_url = nullptr;           // urllib3.util.parse_url
PyObject *g_too_many_redirects = nullptr;  // requests.exceptions.TooManyRedirects
PyObject *g_redirect_request = nullptr;    // urllib's HTTPRedirectHandler.redirect_request
PyObject *g_redirect_handler = nullptr;    // its loop-free subclass below
PyObject *g_build_opener = nullptr;        // urllib.request.build_opener
PyObject *g_opener = nullptr;              // the urllib opener with the handler (made at first use)

// The requests (method and URL as sent) of the calling thread's current REST
// request: the first and the redirects it followed so far. Plain C++.
thread_local std::vector<std::string> t_chain;

// True when following the redirect from resp to target would leave the
// origin of resp's URL. The comparison is requests' own (should_strip_auth:
// scheme, host and port, with its allowance for an upgrade to https on the
// standard ports). A target that cannot be parsed (say, a port out of range)
// leaves the origin too.
bool leaves_origin(PyObject *session, PyObject *resp, PyObject *target) {
    Ref from = get(resp, "url");
    try {
        Ref to = safe::call(g_urljoin, from, target);
        return safe::is_true(Ref::steal(PyObject_CallMethod(session, "should_strip_auth", "OO", from.get(), to.get())));
    } catch (PyError &) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        PyErr_Clear();
        return true;
    }
}

// get_redirect_target(self, resp): requests' own answer, or None for a
// redirect off the origin, which ends the redirect chain at that reply.
PyObject *same_origin_redirect_target(PyObject *self, PyObject *resp) {
    try {
        Ref target = Ref::steal(PyObject_CallMethod(g_session_base, "get_redirect_target", "OO", self, resp));
        if (target.is_none() || !leaves_origin(self, resp, target.get())) return target.release();
        return Ref::none().release();
    } catch (PyError &) {
        return nullptr;
    }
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

void make_session_class() {
    py::object base = safe::as_object(safe::module_attr(modules().requests, "Session"));
    py::object cls = make_class("norvane", "SameOriginSession", py::make_tuple(base));
    def_raw_method(cls, "get_redirect_target", &same_origin_redirect_target, METH_O, "($self, resp, /)",
                   "The redirect target of resp, or None where it would leave the origin.");
    def_raw_method(cls, "rebuild_auth", &loop_free_rebuild_auth, METH_VARARGS,
                   "($self, prepared_request, response, /)",
                   "Session.rebuild_auth, then TooManyRedirects for a redirect the chain has sent already.");
    g_urljoin = keep(py::module_::import("urllib.parse").attr("urljoin"));
    g_parse_url = keep(py::module_::import("urllib3.util").attr("parse_url"));
    g_too_many_redirects = keep(py::module_::import("requests.exceptions").attr("TooManyRedirects"));
    g_rebuild_auth = keep(base.attr("rebuild_auth"));
    g_session_base = keep(std::move(base));
    g_session_class = keep(std::move(cls));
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
    try {
        if (!PyObject_HasAttrString(req, "redirect_dict")) {
            Ref visited = safe::dict();
            safe::set_key(visited, get(req, "full_url"), safe::integer(1));
            if (PyObject_SetAttrString(req, "redirect_dict", visited.get()) < 0) throw PyError();
        }
        return call_base(g_redirect_request, self, args, nullptr).release();
    } catch (PyError &) {
        return nullptr;
    }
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
}  // namespace

void make_redirect_classes() {
    make_session_class();
    make_redirect_handler_class();
}

PyObject *session_class() { return g_session_class; }

void start_redirect_chain() { t_chain.clear(); }

}  // namespace net

namespace safe {

Ref open_url(const Ref &request, const Ref &timeout) {
    if (!net::g_opener) {
        Ref opener = call(net::g_build_opener, net::g_redirect_handler);
        if (!net::g_opener) net::g_opener = opener.release();
    }
    Ref open = Ref::steal(PyObject_GetAttrString(net::g_opener, "open"));
    return call_with(open, tuple(request), keywords("timeout", timeout));
}

}  // namespace safe
}  // namespace norvane
