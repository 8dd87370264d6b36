#pragma once

// The one clock every bench program reads. steady_clock is CLOCK_MONOTONIC on
// Linux, shared by all processes, so a parent's reading before it spawns a
// child and the child's own reading can be subtracted.

#include <chrono>
#include <cstdint>

namespace penrova::bench {

// Environment variable through which a parent hands its spawn time to a child.
inline constexpr const char* kSpawnTimeVariable = "PENROVA_BENCH_SPAWNED_NS";

inline std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace penrova::bench
