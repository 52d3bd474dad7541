// Arrival notices for the bounded queues.
//
// The socket thread appends to a queue and calls notify_arrival; a dispatcher
// that found the queue empty waits in wait_for_arrival, with the GIL released,
// until the next append or until its idle period is over. A dispatcher thus
// wakes as soon as an entry arrives instead of at the end of its idle sleep.
// While entries stream in (less than 0.2 ms apart) a woken dispatcher lets
// 0.2 ms more pass before it takes the GIL, and then hands on every entry that
// has come meanwhile: one GIL hand-over per batch instead of one per entry,
// which leaves the socket thread free to read.
// The functions below are called with the GIL held.
#pragma once

#include <Python.h>

#include <cstdint>

namespace norvane {
namespace quote {

struct Waker;

// The waker of a queue object, made on first use; forgotten when the queue dies.
Waker *waker_for(PyObject *queue);
// How many appends have been announced on the waker so far.
std::uint64_t arrivals(Waker *w);
// Announces one append.
void notify_arrival(Waker *w);
// Waits until arrivals(w) differs from seen or seconds have passed.
void wait_for_arrival(Waker *w, std::uint64_t seen, double seconds);

// Sleeps with the GIL released. A daemon thread that wakes while the
// interpreter is shutting down stays asleep instead of re-entering Python.
void sleep_released(double seconds);

}  // namespace quote
}  // namespace norvane
