#pragma once

// What the reducers take from the outside world: the wall clock and a source
// of random numbers (for version-4 UUIDs). Injected so that a reduction can
// be replayed exactly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <dravel_error/error.hpp>

namespace dravel_store::engine {

struct Env {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::uint64_t()> random;

    // The system clock and a generator seeded from the operating system.
    static Env system();
    // A fixed clock at `unix_seconds` and a generator started from `seed`.
    static Env seeded(std::uint64_t seed, double unix_seconds);
};

// Seconds since the Unix epoch (whole seconds plus nanoseconds / 1e9); fails
// when the clock reads before the epoch.
dravel_error::Result<double> unix_time(const Env& env);

// A random version-4 UUID in lower-case hexadecimal, 36 characters.
std::string new_uuid_v4(const Env& env);

} // namespace dravel_store::engine
