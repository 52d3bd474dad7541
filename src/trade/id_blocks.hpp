// Which client order ids this process may draw: a fork family shares the id
// space out in blocks, so that no two of its processes send the same id.
//
// An OrderIdGenerator counts up by 1 from a clock seed (order_book.cpp).
// Processes forked from one another hold copies of the same generators, and
// pool workers seed at nearly the same moment: their counts would meet. So:
//
//   - When the module is imported it maps one shared anonymous page holding
//     a counter C: every process forked from this one, at any depth, shares
//     it. C only grows, by compare-and-swap, and starts below every id.
//   - A process claims the ids [c, h) by moving C from c to h. Each process
//     keeps the list of the blocks it claimed; a forked child starts with an
//     empty list (after_fork.hpp): its parent's blocks are not its own.
//   - A generator about to draw x (its seed + 1) draws it when x lies in one
//     of its process's blocks. When x is at or above C, the process claims
//     [C, x + BLOCK) (the gap up to x as well: no one holds it) and draws x.
//     When x is below C and not in its blocks, another process of the family
//     holds it: the process claims a new block [C, C + BLOCK) and the
//     generator draws its first id. (A new block rather than one the process
//     holds already above x: another generator of the process, moved after
//     the same fork, is drawing there.)
//
// Why no two processes of a family draw the same id: every claim is made by
// one successful compare-and-swap of the shared counter from c to h > c, so
// the claims of all processes are disjoint intervals; a process draws only
// ids inside its own claims (a child's list starts empty, and an entry is
// only ever added by the process's own claim, or dropped); hence two draws
// of different processes lie in different claims. Within one process a
// generator's ids still rise (a draw moves only upwards), so one generator
// never repeats itself; two generators of one process may meet, as they
// always could.
//
// Why a process that never forks sees exactly what it saw before: it is the
// only one to move C, and each of its claims starts at C, so its blocks are
// always the single interval from the lowest id to C. Every x is either
// inside it or at or above C: each draw is x itself, ids rise by exactly 1
// from the seed, and _seed, _lock and the texts are as they were. Only after
// a fork may a draw skip ids: x is then held by another process, and the
// generator moves up past it. (The list keeps at most SPANS blocks; when a
// fork family interleaves more, the oldest is dropped, and a generator in it
// moves on as if another process held it: fewer ids are used, none twice.)
//
// Cost: a draw in the process's last-used block is two comparisons; a claim
// is one compare-and-swap on the shared page, once per BLOCK ids.
//
// Processes started with spawn or forkserver import the module afresh, with
// a counter of their own: like two programs, they stay apart only by their
// clock seeds. A seed that is not an integer, or out of the 64-bit range, is
// drawn from as it is, without a block.
//
// All of it runs with the GIL held and without calling Python code.
#pragma once

#include <cstdint>

namespace norvane {
namespace trade {
namespace id_blocks {

// Maps the shared counter and registers the reset of this process's blocks
// after a fork; the module body calls it.
void install();

// The id to draw where a generator would draw next: next itself when this
// process may draw it, else the first id above next that it may draw.
std::int64_t draw(std::int64_t next);

// Whether draw() can place next (false: out of the 64-bit range it manages).
bool managed(std::int64_t next);

}  // namespace id_blocks
}  // namespace trade
}  // namespace norvane
