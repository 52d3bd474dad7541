// How the socket thread and a dispatcher share the GIL (wake.hpp says how).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quote/quote.hpp"

#ifndef _WIN32
#include <sys/ioctl.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace norvane {
namespace quote {

namespace {

// Where the dispatcher of a queue stands, as the socket thread sees it.
enum State : int {
    ABSENT,    // no dispatcher has waited on this queue yet
    IDLE,      // found its queue empty; waits, without the GIL, for an append
    BATCHING,  // woken in a burst; waits, without the GIL, while entries collect
    READY,     // its window is over: awake, without the GIL, it watches for the hand-over
    WANTS,     // about to take the GIL, or waiting for it
    HOLDING,   // holds the GIL (or runs callbacks) and drains its queue
};

// In a burst the entries of a batch collect for a window sized from the
// stream's pace to hold about this many: enough that a hand-over costs little
// per entry, few enough that they are still in the processor's caches when
// handed on...
constexpr double BATCH_TARGET = 128;
// ...within these bounds...
constexpr std::int64_t WINDOW_MIN_NS = 1000000;
constexpr std::int64_t WINDOW_MAX_NS = 5000000;
// ...and the socket thread hands over at once when this many wait, a quarter
// of the queue's length.
constexpr std::uint64_t BATCH_LIMIT = 512;
// At most this many delivered entries wait for their release, the queue's length.
constexpr std::size_t DELIVERED_LIMIT = 2048;

}  // namespace

struct Waker {
    std::mutex m;
    std::condition_variable cv;     // the dispatcher waits here
    std::condition_variable taken;  // the socket thread waits here during a hand-over
    std::atomic<std::uint64_t> seq{0};        // appends so far
    std::atomic<std::uint64_t> since{0};      // seq when the dispatcher last found the queue empty
    std::atomic<std::uint64_t> takes{0};      // how often the dispatcher has taken the GIL
    std::atomic<std::uint64_t> next_peek{0};  // seq at which the socket thread looks at its backlog again
    std::atomic<int> state{ABSENT};
    std::atomic<bool> streaming{false};  // a whole frame more was waiting at the first append
    std::atomic<bool> handing{false};    // the socket thread lets go of the GIL for the dispatcher
    std::atomic<bool> go{false};         // the backlog is read: the socket thread is about to wait
    std::atomic<bool> quiet{false};      // a quiet hand-over: the socket thread sleeps until the drain ends
    std::atomic<std::int64_t> window_ns{WINDOW_MAX_NS};  // the dispatcher's next batch window
    std::atomic<std::uint64_t> releases{0};  // how often the dispatcher has let go of the GIL
    std::atomic<std::int64_t> held_since{0};  // when it took the GIL last (steady clock, ns)
    std::atomic<std::int64_t> drain_ns{0};    // how long it held the GIL then
    std::vector<PyObject *> delivered;   // entries handed on, to be released; only touched with the GIL
    PyObject *weak = nullptr;
};

namespace {

// After its window the dispatcher watches this long for the hand-over (the
// socket thread's next append) before it queues for the GIL by itself.
constexpr auto READY_WATCH = std::chrono::microseconds(200);
// A hand-over watches this long for the dispatcher to take the GIL, and then
// sleeps until it does, at most this long in all...
constexpr auto TAKE_WATCH = std::chrono::microseconds(50);
constexpr auto HANDOVER_WAIT = std::chrono::milliseconds(1);
// ...and watches at most this long for the dispatcher's drain to end.
constexpr auto DRAIN_WATCH = std::chrono::microseconds(1000);

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// queue object -> its waker; only touched with the GIL held. Leaked on
// purpose: daemon threads may still use it while the interpreter ends.
using Registry = std::unordered_map<PyObject *, Waker *>;
Registry *g_registry = nullptr;

Registry &registry() { return *g_registry; }

// Releases the entries handed on so far (GIL held). They are taken out
// first: a release may run Python code that lets other threads in.
void release_delivered(Waker *w) {
    if (w->delivered.empty()) return;
    std::vector<PyObject *> entries;
    entries.swap(w->delivered);
    for (PyObject *entry : entries) safe::raw_decref(entry);
}

// Releases one delivered entry per append (GIL held), so that the socket
// thread frees about what it allocates, frame by frame: the allocator's
// per-thread caches and the collector's count of new objects then stay as
// steady as if each frame were handled on the spot.
void release_one(Waker *w) {
    if (w->delivered.empty()) return;
    PyObject *entry = w->delivered.back();
    w->delivered.pop_back();
    safe::raw_decref(entry);
}

// Weak-reference callback: the queue is gone, and with it every user of its
// waker (users hold the queue while they use the waker).
PyObject *queue_gone(PyObject *, PyObject *weak) {
    auto &r = registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->second->weak == weak) {
            Waker *w = it->second;
            r.erase(it);
            release_delivered(w);
            safe::raw_xdecref(w->weak);
            delete w;
            break;
        }
    }
    Py_RETURN_NONE;
}


// Called without the GIL, right before taking it back.
void park_if_finalizing() {
    while (safe::interpreter_exiting()) std::this_thread::sleep_for(std::chrono::hours(1));
}

// How many bytes of the stream wait on the connection of ws (websocket-client
// keeps its socket at ws.sock.sock): the kernel's count, plus what a TLS layer
// holds decrypted. -1 when that cannot be told; the dispatcher is then simply
// woken at every append.
long bytes_waiting(PyObject *ws) {
#ifdef _WIN32
    (void)ws;
    return -1;
#else
    if (!ws || ws == Py_None) return -1;
    PyObject *conn = PyObject_GetAttr(ws, N.sock);
    PyObject *sock = conn && conn != Py_None ? PyObject_GetAttr(conn, N.sock) : nullptr;
    safe::raw_xdecref(conn);
    long waiting = -1;
    if (sock && sock != Py_None) {
        int fd = PyObject_AsFileDescriptor(sock);
        int n = 0;
        if (fd >= 0 && ioctl(fd, FIONREAD, &n) == 0) {
            waiting = n;
            if (PyObject_HasAttr(sock, N.pending)) {
                PyObject *pending = PyObject_CallMethodObjArgs(sock, N.pending, nullptr);
                long held = pending ? PyLong_AsLong(pending) : -1;
                safe::raw_xdecref(pending);
                if (held > 0) waiting += held;
            }
        }
    }
    safe::raw_xdecref(sock);
    PyErr_Clear();  // whatever failed, the answer is "cannot be told"
    return waiting;
#endif
}

// Whether this process may run on more than one CPU. On one, a thread that
// watches for another only keeps that other from running. Read once, when the
// module is imported (make_waker_registry), rather than at a first watch
// without the GIL: a fork while another thread was making a function's
// static would leave the child waiting for it for ever. A child inherits its
// parent's affinity.
bool g_worth_watching = true;

bool several_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set) > 1;
#endif
    return std::thread::hardware_concurrency() != 1;
}

// Watches (awake, without the lock) for done() to come true, at most budget;
// on a single CPU it only looks once.
template <typename Done>
bool watch(std::chrono::nanoseconds budget, Done done) {
    if (!g_worth_watching) return done();
    auto end = std::chrono::steady_clock::now() + budget;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        for (int i = 0; i < 16; ++i) cpu_relax();
    }
}

// Socket thread, GIL held: lets go of the GIL until the dispatcher has taken
// it (at most HANDOVER_WAIT) and, for about as long as its last drain took,
// until it lets go again; then queues for the GIL. Watching instead of
// sleeping spares both threads a wake-up; a long drain (slow callbacks) ends
// the watch, and the interpreter's own switching then gives the GIL back.
//
// quiet: the first entry after the queue was found empty, no more frames
// waiting. The socket thread then sleeps (at most HANDOVER_WAIT) until the
// dispatcher has handed the entry on and let go of the GIL again: a watch
// would keep the dispatcher, which the scheduler most often wakes on this
// very CPU, from running, and a dispatcher woken while the socket thread
// still runs Python would only wake to wait for the GIL.
void hand_over(Waker *w, bool quiet = false) {
    std::uint64_t takes = w->takes.load();
    std::uint64_t releases = w->releases.load();
    auto drain = std::chrono::nanoseconds(2 * w->drain_ns.load());
    PyThreadState *ts = PyEval_SaveThread();
    {
        // only now: a dispatcher that sees this finds the GIL free
        std::lock_guard<std::mutex> lock(w->m);
        w->handing.store(true);
        w->quiet.store(quiet);
    }
    w->cv.notify_all();
    auto released = [&] { return w->releases.load() != releases; };
    if (quiet) {
        std::unique_lock<std::mutex> lock(w->m);
        w->taken.wait_for(lock, HANDOVER_WAIT, released);
        w->quiet.store(false);
    } else {
        auto took = [&] { return w->takes.load() != takes; };
        if (!watch(TAKE_WATCH, took)) {
            std::unique_lock<std::mutex> lock(w->m);
            w->taken.wait_for(lock, HANDOVER_WAIT, took);
        }
        if (took()) watch(drain < DRAIN_WATCH ? drain : DRAIN_WATCH, released);
    }
    park_if_finalizing();
    PyEval_RestoreThread(ts);
}

// Dispatcher woken in a burst, GIL released, lock held: waits while the
// entries collect, until the socket thread hands the GIL over or has read its
// backlog, or the window closes. After the window it stays awake (without the
// lock) until the hand-over that the socket thread's next append brings.
void wait_for_batch(Waker *w, std::unique_lock<std::mutex> &lock) {
    auto called = [&] { return w->handing.load() || w->go.load(); };
    if (w->cv.wait_for(lock, std::chrono::nanoseconds(w->window_ns.load()), called)) return;
    w->state.store(READY);
    lock.unlock();
    watch(READY_WATCH, called);
    lock.lock();
}

// Dispatcher, after a batch that began at start: sizes the next window from
// the pace of this one.
void next_window(Waker *w, std::uint64_t seen, std::chrono::steady_clock::time_point start) {
    double entries = static_cast<double>(w->seq.load() - seen);
    double ns = static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    std::int64_t window = entries > 0 ? static_cast<std::int64_t>(ns * BATCH_TARGET / entries) : WINDOW_MAX_NS;
    w->window_ns.store(window < WINDOW_MIN_NS ? WINDOW_MIN_NS : window > WINDOW_MAX_NS ? WINDOW_MAX_NS : window);
}

// In a forked child (after_fork.hpp) the parent's threads may have held a
// waker's mutex or waited on its condition variables at the fork: a child
// that used them could wait for ever, holding the GIL. The child starts with
// no waker; the inherited ones give back their references and are left
// alone, never destroyed (destroying a condition variable waits for its
// waiters too). A thread of the child that still holds one (the thread that
// forked, from a callback of its dispatcher) only retires its entry there.
void forget_wakers() {
    Registry *inherited = g_registry;
    g_registry = new Registry();
    for (const auto &entry : *inherited) {
        Waker *w = entry.second;
        release_delivered(w);
        safe::raw_xdecref(w->weak);  // its callback no longer comes
        w->weak = nullptr;
    }
    delete inherited;
}

}  // namespace

void make_waker_registry() {
    if (g_registry) return;
    g_registry = new Registry();
    g_worth_watching = several_cpus();
    after_fork::on_fork(&forget_wakers);
}

Waker *waker_for(PyObject *queue) {
    auto &r = registry();
    auto it = r.find(queue);
    if (it != r.end()) return it->second;
    auto *w = new Waker();
    static PyObject *callback = PyCFunction_New(method_def("_queue_gone", queue_gone, METH_O, nullptr, nullptr), nullptr);
    if (callback) w->weak = PyWeakref_NewRef(queue, callback);
    if (!w->weak) PyErr_Clear();  // not weakly referable: the waker then lives on
    r.emplace(queue, w);
    return w;
}

std::uint64_t arrivals(Waker *w) { return w->seq.load(); }

void retire(Waker *w, PyObject *entry) {
    // more than appends can account for (entries put in the queue by hand)
    if (w->delivered.size() >= DELIVERED_LIMIT) release_delivered(w);
    w->delivered.push_back(entry);
}

void notify_arrival(Waker *w, const Origin &from) {
    // The backlog is looked at where a batch may begin or end, and before the
    // lock: it runs Python code, and no one runs Python holding the lock.
    int state = w->state.load();
    bool peek = state == IDLE || (state == BATCHING && w->seq.load() + 1 >= w->next_peek.load());
    long waiting = peek ? bytes_waiting(from.ws) : -1;
    Py_ssize_t frame = from.bytes > 0 ? from.bytes : 1;
    bool more = waiting >= frame;  // at least one frame more, as far as this one's size tells
    bool handover = false, wake = false, quiet = false;
    {
        std::lock_guard<std::mutex> lock(w->m);
        std::uint64_t seq = w->seq.fetch_add(1) + 1;
        std::uint64_t pending = seq - w->since.load();
        state = w->state.load();
        // those frames are there already: look again once they are read
        if (more) w->next_peek.store(seq + static_cast<std::uint64_t>(waiting / frame));
        if (state == READY || state == WANTS || ((state == IDLE || state == BATCHING) && pending >= BATCH_LIMIT)) {
            handover = true;
        } else if (state == IDLE) {
            w->streaming.store(more);
            if (more)
                wake = true;
            else
                quiet = true;
        } else if (state == BATCHING && peek && !more) {
            w->go.store(true);
            wake = true;
        }
    }
    // Woken after the lock is let go, the dispatcher does not wake only to
    // wait for the lock.
    if (wake) w->cv.notify_all();
    if (handover || quiet) hand_over(w, quiet);
    // after the hand-over: not on the way of the entry to its callback
    release_one(w);
}

void wait_for_arrival(Waker *w, std::uint64_t seen, double seconds) {
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    w->since.store(seen);
    w->state.store(IDLE);
    w->drain_ns.store(now_ns() - w->held_since.load());
    PyThreadState *ts = PyEval_SaveThread();
    {
        std::lock_guard<std::mutex> lock(w->m);
        w->releases.fetch_add(1);
    }
    if (w->quiet.load()) w->taken.notify_all();
    bool arrived, batch;
    std::chrono::steady_clock::time_point start;
    {
        std::unique_lock<std::mutex> lock(w->m);
        arrived = w->cv.wait_for(lock, period, [&] { return w->seq.load() != seen; });
        batch = arrived && w->streaming.load();
        if (batch) {
            w->state.store(BATCHING);
            start = std::chrono::steady_clock::now();
            wait_for_batch(w, lock);
        }
        w->state.store(WANTS);
    }
    park_if_finalizing();
    PyEval_RestoreThread(ts);
    {
        std::lock_guard<std::mutex> lock(w->m);
        w->state.store(HOLDING);
        w->handing.store(false);
        w->go.store(false);
        w->takes.fetch_add(1);
    }
    if (!w->quiet.load()) w->taken.notify_all();
    w->held_since.store(now_ns());
    if (batch) next_window(w, seen, start);
    // the stream has stopped: nothing would release the last entries
    if (!arrived) release_delivered(w);
}

void sleep_released(double seconds) {
    PyThreadState *ts = PyEval_SaveThread();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    park_if_finalizing();
    PyEval_RestoreThread(ts);
}

}  // namespace quote
}  // namespace norvane
