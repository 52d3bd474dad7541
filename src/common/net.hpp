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

#include <utility>

namespace norvane {
namespace py = pybind11;

namespace timeouts {
constexpr double CONNECT = 10;
constexpr double READ = 30;
constexpr double BULK_READ = 60;
constexpr double WEBSOCKET = 30;
constexpr double CONSOLE = 10;
}  // namespace timeouts

// Makes norvane._timeouts unless it exists; called by every module's body.
void install_network_settings();

// Which read time-out a REST request gets.
enum class Reads { regular, bulk };

// Kept connections. Each thread keeps one requests session per module (made
// at its first request), so its requests to one origin reuse one pooled
// connection; threads share none, so no request waits for another thread's
// and no session state (cookies, adapters) is shared between threads. No
// request is retried: an order is never sent twice.
// A connection the server has closed while it was idle is found closed before
// it is used (urllib3 looks at the socket) and a new one is opened. A
// connection the server closes at the moment a request goes out would fail
// that request; several common servers close connections idle for 5 s, so a
// session idle for longer than KEEP_IDLE seconds closes its connections before
// its next request, which then opens a new one.
constexpr double KEEP_IDLE = 4.0;

}  // namespace norvane
