#include "quote/wake.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace norvane {
namespace quote {

struct Waker {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::uint64_t> seq{0};
    std::atomic<int> waiters{0};
    // steady-clock time of the latest append and its distance to the one before
    std::atomic<std::int64_t> last_ns{0};
    std::atomic<std::int64_t> gap_ns{INT64_MAX};
    PyObject *weak = nullptr;
};

namespace {

// While entries arrive closer together than this, they come in a stream...
constexpr std::int64_t STREAM_GAP_NS = 200000;
// ...and a woken dispatcher lets this long pass before it takes the GIL, so
// that it hands on a batch of entries per GIL hand-over instead of one.
constexpr auto BATCH_WINDOW = std::chrono::microseconds(200);

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// queue object -> its waker; only touched with the GIL held. Leaked on
// purpose: daemon threads may still use it while the interpreter ends.
std::unordered_map<PyObject *, Waker *> &registry() {
    static auto *r = new std::unordered_map<PyObject *, Waker *>();
    return *r;
}

// Weak-reference callback: the queue is gone, and with it every user of its
// waker (users hold the queue while they use the waker).
PyObject *queue_gone(PyObject *, PyObject *weak) {
    auto &r = registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->second->weak == weak) {
            Waker *w = it->second;
            r.erase(it);
            Py_XDECREF(w->weak);
            delete w;
            break;
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef queue_gone_def = {"_queue_gone", queue_gone, METH_O, nullptr};

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Called without the GIL, right before taking it back.
void park_if_finalizing() {
    while (finalizing()) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

Waker *waker_for(PyObject *queue) {
    auto &r = registry();
    auto it = r.find(queue);
    if (it != r.end()) return it->second;
    auto *w = new Waker();
    static PyObject *callback = PyCFunction_New(&queue_gone_def, nullptr);
    if (callback) w->weak = PyWeakref_NewRef(queue, callback);
    if (!w->weak) PyErr_Clear();  // not weakly referable: the waker then lives on
    r.emplace(queue, w);
    return w;
}

std::uint64_t arrivals(Waker *w) { return w->seq.load(); }

void notify_arrival(Waker *w) {
    std::int64_t now = now_ns();
    w->gap_ns.store(now - w->last_ns.exchange(now));
    w->seq.fetch_add(1);
    if (w->waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(w->m);
        w->cv.notify_all();
    }
}

void wait_for_arrival(Waker *w, std::uint64_t seen, double seconds) {
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    PyThreadState *ts = PyEval_SaveThread();
    bool arrived;
    {
        std::unique_lock<std::mutex> lock(w->m);
        w->waiters.fetch_add(1);
        arrived = w->cv.wait_for(lock, period, [&] { return w->seq.load() != seen; });
        w->waiters.fetch_sub(1);
    }
    if (arrived && w->gap_ns.load() < STREAM_GAP_NS) std::this_thread::sleep_for(BATCH_WINDOW);
    park_if_finalizing();
    PyEval_RestoreThread(ts);
}

void sleep_released(double seconds) {
    PyThreadState *ts = PyEval_SaveThread();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    park_if_finalizing();
    PyEval_RestoreThread(ts);
}

}  // namespace quote
}  // namespace norvane
