// Every network wait of the package, bounded: the time-outs in one place,
// REST requests that keep their credentials on the configured origin, and a
// WebSocketApp whose connection gives up.
//
// The time-outs, in seconds:
//   connect    10  to open the TCP connection of a REST request
//   read       30  without a byte of a REST reply
//   bulk_read  60  without a byte from the data service (its security list,
//                  calendar and files; a large file may be slow to start)
//   websocket  30  to connect and complete the WebSocket handshake (longer
//                  than init's ten-second wait, so a connection that opens late
//                  in that wait still counts); the open connection then reads
//                  and writes without one, as websocket-client does by default
//   console    10  for a console client to send its request
// They live on the object norvane._timeouts (a types.SimpleNamespace with
// these attribute names), made by the first of the four modules imported and
// shared by all. Each wait reads its value when it starts (the console when it
// starts serving), so a test can shorten them.
#pragma once

#include <pybind11/pybind11.h>

#include "common/ref.hpp"

namespace norvane {
namespace py = pybind11;

namespace timeouts {
constexpr double CONNECT = 10;
constexpr double READ = 30;
constexpr double BULK_READ = 60;
constexpr double WEBSOCKET = 30;
constexpr double CONSOLE = 10;
}  // namespace timeouts

// Sets up the network layer of the calling module, once: norvane._timeouts
// (made by the first module imported, shared by all), and the module's own
// classes for requests, urllib and websocket-client (net_parts.hpp). Called
// by every module's body.
void install_network_settings();

// Which read time-out a REST request gets.
enum class Reads { regular, bulk };

// Kept connections. Each thread keeps one requests session per module (made
// at its first request), so its requests to one origin reuse one pooled
// connection; threads share none, so no request waits for another thread's
// and no session state (cookies, adapters) is shared between threads.
// A connection the server has closed while it was idle is found closed before
// it is used (urllib3 looks at the socket) and a new one is opened. One that
// the server closes as a request goes out fails that request before any byte
// of the reply comes. Several common servers close connections idle for 5 s,
// so the connections of a session to a server (scheme, host and port) that it
// has not sent to for longer than KEEP_IDLE seconds are closed before its
// next request there, which then opens a new one; a server whose replies say
// that it closes them sooner ("Keep-Alive: timeout=N") gets a shorter limit,
// with a margin for the network. The clock is kept per server: requests to
// other servers meanwhile do not count. A server that closes them sooner
// without saying so can still close one as a request goes out: a GET (every
// query) that fails so is sent once more, on a new connection. Nothing else
// is retried: not a request that timed out, nor a POST (an order, a
// cancellation), which the server may have acted on before the connection
// ended; an order is never sent twice.
// A forked child never sends on a connection its parent opened: a thread's
// first request in the child makes a new session, and the inherited one is
// dropped without a shutdown, so the parent's connections go on.
constexpr double KEEP_IDLE = 4.0;

namespace safe {

// requests.request(method, url, timeout=(connect, read), **kwargs), with the
// calling thread's kept session (above), whose redirects are followed only
// within the origin of the URL they answer (same scheme, host and port; from
// http to https on the same host with the standard ports, as requests itself
// allows): a reply that redirects elsewhere is returned as it came, 3xx status
// and all, so the password, token and userId never leave the configured
// origin. A redirect chain sends no request twice: a redirect that would send
// the same method to the same URL again (compared as sent: scheme and host in
// lower case, %-escapes in capitals) raises requests' error for a chain that
// is too long (TooManyRedirects, "Exceeded 30 redirects."); a POST that
// requests follows as a GET (301, 302, 303) is a new request. kwargs is taken
// over; errors of requests pass through unchanged (as the pending error).
Ref http_request(const char *method, PyObject *url, Ref kwargs, Reads reads = Reads::regular);

// urlopen(request, timeout=timeout) through an opener whose redirect chains
// visit no URL twice: the first redirect back to one raises urllib's error
// for a chain that is too long (HTTPError, "... would lead to an infinite
// loop. ..."). Otherwise as build_opener() makes it.
Ref open_url(const Ref &request, const Ref &timeout);

// The current value of one time-out (an attribute of norvane._timeouts).
Ref network_timeout(const char *name);

// resp.status_code == 200 for a reply of the HTTP library.
bool status_ok(PyObject *resp);
inline bool status_ok(const Ref &resp) { return status_ok(resp.get()); }

// websocket.WebSocketApp with a bounded connection (made when the module is
// imported): when no default time-out of websocket-client is set
// (websocket.setdefaulttimeout, which stays the user's), each connection it
// opens uses the websocket time-out above for its connect and handshake, and
// none once it is open. Instances are WebSocketApp instances in every other
// respect.
Ref websocket_app_class();

}  // namespace safe
}  // namespace norvane
