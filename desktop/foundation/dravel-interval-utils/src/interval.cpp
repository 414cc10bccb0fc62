#include "dravel_interval_utils/interval.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace dravel_interval_utils {

namespace {
Tick saturate_round(double value)
{
    if (std::isnan(value)) return 0;
    const double r = std::round(value); // halves away from zero
    // 2^63 is exactly representable; anything at or above it saturates.
    if (r >= 9223372036854775808.0) return std::numeric_limits<Tick>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<Tick>::min();
    return static_cast<Tick>(r);
}

std::string seconds_text(Tick t)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, to_seconds(t), std::chars_format::fixed);
    std::string s(buf, res.ptr);
    return s;
}
} // namespace

Tick to_ticks(double seconds) { return saturate_round(seconds * kTicksPerSecond); }

Tick duration_to_ticks(std::uint64_t seconds, std::uint32_t nanoseconds)
{
    const double secs = static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1'000'000'000.0;
    return saturate_round(secs * kTicksPerSecond);
}

std::string tick_debug_text(Tick t) { return fmt::format("{} ({}s)", t, seconds_text(t)); }
std::string tick_plain_text(Tick t) { return seconds_text(t) + "s"; }

OverlapKind check_overlap_range(Tick rs, Tick re, Tick s, Tick e)
{
    if (s >= re || rs >= e) return OverlapKind::Disjoint;
    if (s >= rs && e <= re) return OverlapKind::Covered;
    if (s >= rs) return OverlapKind::CoversStart;
    if (e <= re) return OverlapKind::CoversEnd;
    return OverlapKind::CoversMiddle;
}

Mask build_mask(const std::vector<Interval>& intervals)
{
    Mask out;
    if (intervals.empty()) return out;
    std::vector<Interval> sorted = intervals;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    Interval current = sorted.front();
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].start <= current.end) {
            current.end = std::max(current.end, sorted[i].end);
        } else {
            out.push_back(current);
            current = sorted[i];
        }
    }
    out.push_back(current);
    return out;
}

std::vector<Interval> mask_gaps_in_range(const Mask& mask, Tick start, Tick end)
{
    if (mask.empty()) return {{start, end}};
    std::vector<Interval> gaps;
    Tick cursor = start;
    for (const Interval& iv : mask) {
        if (iv.end <= start) continue;
        if (iv.start >= end) break;
        if (cursor < iv.start) gaps.push_back({std::max(cursor, start), iv.start});
        cursor = iv.end;
    }
    if (cursor < end) gaps.push_back({cursor, end});
    return gaps;
}

std::vector<Interval> grow_segments(const std::vector<Interval>& intervals, Tick amount)
{
    std::vector<Interval> out;
    if (intervals.empty()) return out;
    std::vector<Interval> grown;
    grown.reserve(intervals.size());
    for (const Interval& iv : intervals) {
        Tick start = sub_ticks(iv.start, amount);
        if (start < 1) start = 0;
        grown.push_back({start, add_ticks(iv.end, amount)});
    }
    std::stable_sort(grown.begin(), grown.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    Interval current = grown.front();
    for (std::size_t i = 1; i < grown.size(); ++i) {
        if (grown[i].start <= current.end) {
            current.end = std::max(current.end, grown[i].end);
        } else {
            out.push_back(current);
            current = grown[i];
        }
    }
    out.push_back(current);
    return out;
}

} // namespace dravel_interval_utils
