#pragma once

// How the program sets its allocator for a run that lasts all day, shared
// with the benchmarks that time its scans so that they allocate as it does.

#include <malloc.h>

namespace vorna::lib {

inline void tune_allocator()
{
    // The scan's worker threads would each keep an allocator arena of their
    // own for the whole run. A few are enough for a program that mostly
    // idles; fewer than eight make the pool's threads queue for them in the
    // launch scan.
    ::mallopt(M_ARENA_MAX, 8);
    // After each scan the program gives back what its allocator holds
    // freed, but that leaves alone the free space at the top of a worker's
    // arena, which goes back only once it passes the trim threshold; by
    // default the threshold follows the largest block freed (up to 64 MiB),
    // so each arena kept megabytes through the idle time. Fixed, it lets an
    // arena give back its top as the pass's buffers go, and the threshold
    // for mapping a block on its own stays at 128 KiB, so a large buffer
    // is mapped and unmapped by itself instead of growing an arena.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace vorna::lib
