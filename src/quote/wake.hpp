// How the socket thread and a queue's dispatcher share the GIL.
//
// The socket thread appends to a queue and calls notify_arrival; a dispatcher
// that found its queue empty waits in wait_for_arrival, with the GIL
// released, and then hands on everything queued in one hold of the GIL.
//
// - A quiet stream: when no further frame waits on the connection after an
//   append, the socket thread hands the GIL to the dispatcher at once and
//   sleeps until the dispatcher has handed the entry on and let go of the GIL
//   (at most a millisecond), so a tick reaches its callback within the
//   wake-up of one thread, and that thread does not wake only to wait for
//   the GIL while the socket thread finishes its frame.
// - A burst (more frames already wait on the connection): the dispatcher lets
//   the entries collect for a short window (a few milliseconds, sized to the
//   stream's pace), and the socket thread then hands it the GIL outright at
//   its next append (or at once when many entries wait, or when it has read
//   the connection's backlog). One hand-over per batch instead of one every
//   few frames; the dispatcher, awake at the end of its window, takes the GIL
//   without a second wake-up, and the socket thread watches for the end of
//   the drain instead of sleeping until the GIL is free.
// - The socket thread waits at most a moment for the dispatcher to take the
//   GIL, never for the callbacks: when a drain runs long, the interpreter's
//   own switching gives the GIL back.
// - Delivered entries go back to the socket thread, which releases one at
//   each append: the memory of a frame is freed by the thread that allocated
//   it, about as fast as it allocates (much cheaper than from another thread,
//   or all at once). A dispatcher whose queue stays empty for its idle period
//   releases the rest itself.
//
// The functions below are called with the GIL held.
#pragma once

#include <Python.h>

#include <cstdint>

namespace norvane {
namespace quote {

struct Waker;

// Where an append comes from: the WebSocketApp whose connection carried the
// frame (null when not known) and the frame's size in bytes.
struct Origin {
    PyObject *ws;
    Py_ssize_t bytes;
};

// Makes the registry of wakers, and registers what a fork resets there; reads
// whether the process may run on more than one processor (the module body
// calls it).
void make_waker_registry();
// The waker of a queue object, made on first use; forgotten when the queue dies.
Waker *waker_for(PyObject *queue);
// How many appends have been announced on the waker so far.
std::uint64_t arrivals(Waker *w);
// Socket thread: announces one append. May let go of the GIL for a moment,
// to hand it to the dispatcher.
void notify_arrival(Waker *w, const Origin &from);
// Dispatcher: waits until arrivals(w) differs from seen or seconds have
// passed, and returns once it holds the GIL again.
void wait_for_arrival(Waker *w, std::uint64_t seen, double seconds);
// Dispatcher: takes over the reference to a delivered entry, to be released
// by the socket thread.
void retire(Waker *w, PyObject *entry);

// Sleeps with the GIL released. A daemon thread that wakes while the
// interpreter is shutting down stays asleep instead of re-entering Python.
void sleep_released(double seconds);

}  // namespace quote
}  // namespace norvane
