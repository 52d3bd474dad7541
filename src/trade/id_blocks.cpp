// The id blocks of a fork family (id_blocks.hpp says how and why).
#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <atomic>
#include <limits>
#include <new>

#include "trade/trade.hpp"

namespace norvane {
namespace trade {
namespace id_blocks {

namespace {
// Ids claimed at a time: about 10 ms of the clock's 10-µs units, so that a
// family's ids stay near the clock, as one process's do.
constexpr std::int64_t BLOCK = 1024;
// The most blocks a process remembers.
constexpr int SPANS = 64;
constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max() - BLOCK;

static_assert(std::atomic<std::int64_t>::is_always_lock_free,
              "the shared counter must be lock-free to work across processes");

// The counter, in a page shared by the fork family (or, where no such page
// can be mapped, in this process alone).
std::atomic<std::int64_t> *g_counter = nullptr;

// This process's blocks [lo, hi), in rising order (claims come from a rising
// counter); g_last is the one the last draw used.
struct Span {
    std::int64_t lo, hi;
};
Span g_spans[SPANS];
int g_count = 0;
int g_last = 0;

void forget_blocks() {
    g_count = 0;
    g_last = 0;
}

// Adds [lo, hi), which lies above every block held.
void add(std::int64_t lo, std::int64_t hi) {
    if (g_count > 0 && g_spans[g_count - 1].hi == lo) {
        g_spans[g_count - 1].hi = hi;
    } else {
        if (g_count == SPANS) {
            for (int i = 1; i < SPANS; ++i) g_spans[i - 1] = g_spans[i];
            --g_count;
        }
        g_spans[g_count++] = Span{lo, hi};
    }
    g_last = g_count - 1;
}

// Claims [c, hi) when the counter still stands at c; otherwise c is updated.
bool claim(std::int64_t &c, std::int64_t hi) {
    if (!g_counter->compare_exchange_strong(c, hi)) return false;
    add(c, hi);
    return true;
}
}  // namespace

void install() {
    if (g_counter) return;
#ifdef _WIN32
    void *page = nullptr;  // no fork: the process alone
#else
    void *page = mmap(nullptr, sizeof(std::atomic<std::int64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                      -1, 0);
    if (page == MAP_FAILED) page = nullptr;
#endif
    g_counter = page ? new (page) std::atomic<std::int64_t>(LOWEST) : new std::atomic<std::int64_t>(LOWEST);
    after_fork::on_fork(&forget_blocks);
}

bool managed(std::int64_t next) { return next < HIGHEST; }

std::int64_t draw(std::int64_t next) {
    if (g_count > 0 && g_spans[g_last].lo <= next && next < g_spans[g_last].hi) return next;
    for (int i = 0; i < g_count; ++i) {
        if (g_spans[i].lo <= next && next < g_spans[i].hi) {
            g_last = i;
            return next;
        }
    }
    std::int64_t c = g_counter->load();
    for (;;) {
        if (next >= c) {
            if (claim(c, next + BLOCK)) return next;
        } else {
            std::int64_t from = c;
            if (c < HIGHEST && claim(c, from + BLOCK)) return from;
            if (from >= HIGHEST) return next;  // the managed range is used up: as an unmanaged id
        }
    }
}

}  // namespace id_blocks
}  // namespace trade
}  // namespace norvane
