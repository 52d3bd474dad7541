// The pieces of the network layer (net.hpp), one file each:
//   net.cpp            the time-outs, each thread's kept session, and the
//                      REST request helper
//   net_redirects.cpp  redirects that stay on the origin and send no request
//                      twice, for requests (the session class) and for urllib
//                      (the opener of the data service's files)
//   net_keepalive.cpp  the session's adapter: kept connections, their idle
//                      limit, the one resend of a query, the exact path
//   net_websocket.cpp  the WebSocketApp whose connection gives up
// Each makes its classes when a module is imported (install_network_settings)
// with pybind11's objects, handed at once to keep() (pycache.hpp) for the
// process; at run time each holds its references as safe::Ref only.
#pragma once

#include <string>

#include "common/ref.hpp"

namespace norvane {
namespace net {

// o.name
inline safe::Ref get(PyObject *o, const char *name) { return safe::Ref::steal(PyObject_GetAttrString(o, name)); }

// The UTF-8 bytes of a str.
std::string utf8(PyObject *text);

// "scheme://host:port" of a server, as urllib3 tells pools apart (scheme and
// host in lower case, the scheme's port when none is given).
std::string server_key(PyObject *scheme, PyObject *host, PyObject *port);

// fn(self, *args, **kwargs): a base class's method called from the override
// that received args and kwargs (kwargs may be null).
safe::Ref call_base(PyObject *fn, PyObject *self, PyObject *args, PyObject *kwargs);

// net_redirects.cpp
// Makes the session class and urllib's redirect handler (at import).
void make_redirect_classes();
// requests.Session with same-origin, loop-free redirects.
PyObject *session_class();
// A new request of the calling thread begins: its redirect chain is empty.
void start_redirect_chain();

// net_keepalive.cpp
// Makes the adapter class (at import).
void make_adapter_class();
// Mounts a new adapter of that class on session for http and https.
void mount_kept_adapters(const safe::Ref &session);
// The calling thread's session is new: it keeps no connection yet.
void forget_kept_servers();

// net_websocket.cpp
// Makes the bounded WebSocketApp class (at import).
void make_app_class();

}  // namespace net
}  // namespace norvane
