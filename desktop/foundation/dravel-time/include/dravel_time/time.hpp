#pragma once

#include <cstdint>
#include <string>

#include <dravel_error/error.hpp>

namespace dravel_time {

// A span of time as unsigned seconds plus nanoseconds, the form in which
// media code moves times forward and back.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static Duration from_millis(std::uint64_t ms)
    {
        return Duration{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
    }
};

// A media instant: `value` ticks of 1/`timescale` second. Times are only
// comparable when their timescales are equal; nothing converts between them.
struct Time {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr std::int32_t kNanosPerSecond = 1'000'000'000;

    // The monotonic clock in nanoseconds; every capture source shares it.
    static dravel_error::Result<Time> now();
    // Nanoseconds to a time of timescale 1e9; counts outside int64 fail.
    static dravel_error::Result<Time> from_nanos(__int128 nanos);

    dravel_error::Result<Time> checked_add_duration(Duration d) const;
    dravel_error::Result<Time> checked_sub_duration(Duration d) const;
    // this - other, for equal timescales.
    dravel_error::Result<Time> checked_sub(const Time& other) const;

    // "Time { value: 5, timescale: 1000 }"
    std::string debug_text() const;

    friend bool operator==(const Time&, const Time&) = default;
};

// Text of a failed integer conversion, shared by every out-of-range result.
inline constexpr const char* kOutOfRangeText = "out of range integral type conversion attempted";

} // namespace dravel_time
