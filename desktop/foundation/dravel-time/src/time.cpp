#include "dravel_time/time.hpp"

#include <cerrno>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace dravel_time {

namespace {

using dravel_error::Error;
using dravel_error::Result;

constexpr __int128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr __int128 kI64Max = std::numeric_limits<std::int64_t>::max();

Result<std::int64_t> to_i64(__int128 v)
{
    if (v < kI64Min || v > kI64Max) return dravel_error::fail(kOutOfRangeText);
    return static_cast<std::int64_t>(v);
}

// Ticks of `timescale` in a duration. The product is taken modulo 2^128 with
// the timescale sign-extended, so a negative timescale yields a huge count
// that the range check refuses: only a zero duration passes.
Result<std::uint64_t> duration_ticks(Duration d, std::int32_t timescale)
{
    using u128 = unsigned __int128;
    const u128 n = static_cast<u128>(d.secs) * 1'000'000'000u + d.nanos;
    const u128 scale = static_cast<u128>(static_cast<__int128>(timescale));
    const u128 ticks = (n * scale) / 1'000'000'000u;
    if (ticks >= (static_cast<u128>(1) << 63)) return dravel_error::fail(kOutOfRangeText);
    return static_cast<std::uint64_t>(ticks);
}

// The final step of the duration operations wraps in two's complement;
// doing it on unsigned values keeps that defined.
std::int64_t wrapping_add(std::int64_t a, std::uint64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + b);
}

std::int64_t wrapping_sub(std::int64_t a, std::uint64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - b);
}

} // namespace

Result<Time> Time::now()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return dravel_error::fail(Error::from_errno(errno));
    const __int128 nanos = static_cast<__int128>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
    auto v = to_i64(nanos);
    if (!v) return dravel_error::fail(v.error());
    return Time{*v, kNanosPerSecond};
}

Result<Time> Time::from_nanos(__int128 nanos)
{
    auto v = to_i64(nanos);
    if (!v) return dravel_error::fail(v.error());
    return Time{*v, kNanosPerSecond};
}

Result<Time> Time::checked_add_duration(Duration d) const
{
    auto ticks = duration_ticks(d, timescale);
    if (!ticks) return dravel_error::fail(ticks.error());
    return Time{wrapping_add(value, *ticks), timescale};
}

Result<Time> Time::checked_sub_duration(Duration d) const
{
    auto ticks = duration_ticks(d, timescale);
    if (!ticks) return dravel_error::fail(ticks.error());
    return Time{wrapping_sub(value, *ticks), timescale};
}

Result<Time> Time::checked_sub(const Time& other) const
{
    if (timescale != other.timescale) return dravel_error::fail("Timescales do not match");
    return Time{wrapping_sub(value, static_cast<std::uint64_t>(other.value)), timescale};
}

std::string Time::debug_text() const
{
    return fmt::format("Time {{ value: {}, timescale: {} }}", value, timescale);
}

} // namespace dravel_time
