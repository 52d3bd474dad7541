// What a fork resets, in one place.
//
// A child made by fork (os.fork, and the fork start method of
// multiprocessing and concurrent.futures) has one thread, the one that
// forked, and a copy of everything else: memory the parent's other threads
// were using, mutexes they held, condition variables they waited on (glibc
// counts waiters inside the condition variable; in the child those waiters
// do not exist, so a broadcast may wait for them for ever), and sockets the
// parent goes on using. Each piece of per-process state that a child must not
// inherit as it is registers here when it is made, and nothing else in the
// package looks at the process id. What a fork resets, and why:
//
//   kept sessions (net.cpp)       each thread's requests session and the idle
//       clocks of its servers: their pooled connections are the parent's. A
//       session made before the fork is dropped at its thread's next request
//       (the session is per thread, so it checks generation() below); the
//       child's copy of a socket is closed, never shut down, so the parent's
//       connection goes on.
//   quote and trade clients (quote/startup.cpp, trade/report_stream.cpp)
//       the WebSocket connection and its thread stay with the parent: the
//       child's client drops its app unclosed and is not ready, as after a
//       connection that has ended, until init connects it anew. The quote
//       client's worker threads do not come along either (init starts them
//       again), its signal channel gets a new zmq context, and its three
//       queues are emptied: the parent delivers what they held.
//   quote wakers (quote/wake.cpp)  each queue's mutex and condition variables
//       may be held or waited on by the parent's threads: the child starts
//       with no waker and makes new ones. The inherited ones are leaked,
//       never destroyed (pthread_cond_destroy waits for the same missing
//       waiters), and the references they hold are released.
//   the locks of cached functions (pyclass.cpp)  cachetools holds one while
//       its cache's Python code runs: a thread that did not come along may
//       hold it. It is made new in place.
//   order ids (trade/id_blocks.hpp)  the blocks of the id space the parent
//       holds are not the child's; each OrderIdGenerator gets a new lock
//       (the inherited one may be held by a thread that did not come along).
//
// What a fork leaves as it is, and why:
//   - the objects, names and classes cached when a module is imported: the
//     same in every process;
//   - function-local statics: each is made with the GIL held, by code that
//     never lets go of it meanwhile, so no thread is making one at a fork
//     (which needs the GIL too);
//   - the forking thread's URL-to-server cache and redirect chain (net):
//     the cache maps a URL to its server, true in any process; the chain
//     starts anew with each request;
//   - the forking thread's list of releases put off during an unwinding
//     (ref.cpp): its references are the child's copies, released there;
//   - whether the process may run on more than one processor (wake.cpp,
//     read at import): the child inherits its parent's affinity;
//   - the main thread: not kept anywhere (the quote client asks threading
//     when its loop starts; in a child it is the thread that forked).
//
// The resets run in the child, on its only thread, with the GIL held, before
// the child's own Python code goes on: from a hook registered with
// os.register_at_fork(after_in_child=...) by the first registration in each
// module (each native module has its own copy of this layer). A fork that
// does not go through os.fork (a C library's own fork()) leaves the
// interpreter itself unusable in the child, so it is not covered.
#pragma once

#include <Python.h>

namespace norvane {
namespace after_fork {

// How many forks lie between this process and the one that imported the
// module: 0 there, one more in each forked child (set before any reset
// runs). State kept per thread, which a reset cannot reach, keeps the
// generation it was made in and is made anew when it differs. The first call
// installs the hook (GIL held).
unsigned long generation();

// Registers a reset of module state, run in each forked child in the order
// of registration. Called once per piece, when it is made (GIL held).
void on_fork(void (*reset)());

// Registers a reset of one object's state, run in each forked child while
// the object lives (it is held weakly). Called once per object, when it is
// made (GIL held). A reset that fails is reported as unraisable, and the
// others go on.
void on_fork(PyObject *owner, void (*reset)(PyObject *owner));

}  // namespace after_fork
}  // namespace norvane
