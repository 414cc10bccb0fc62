#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dravel_interval_utils {

// 1/10,000 s.
using Tick = std::int64_t;
inline constexpr double kTicksPerSecond = 10'000.0;

// Seconds to ticks, rounding halves away from zero; NaN gives 0 and values
// outside the range saturate.
Tick to_ticks(double seconds);
Tick duration_to_ticks(std::uint64_t seconds, std::uint32_t nanoseconds);
inline double to_seconds(Tick t) { return static_cast<double>(t) / kTicksPerSecond; }

// Sums and differences of ticks. Times from outside (a position a page sends,
// a value from a project file) convert to ticks anywhere in the range, so
// every sum or difference of ticks saturates at the ends of the range rather
// than overflow.
constexpr Tick add_ticks(Tick a, Tick b)
{
    Tick r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<Tick>::max() : std::numeric_limits<Tick>::min();
    return r;
}
constexpr Tick sub_ticks(Tick a, Tick b)
{
    Tick r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<Tick>::max() : std::numeric_limits<Tick>::min();
    return r;
}

// "12345 (1.2345s)" and "1.2345s".
std::string tick_debug_text(Tick t);
std::string tick_plain_text(Tick t);

struct Interval {
    Tick start = 0;
    Tick end = 0;
    friend bool operator==(const Interval&, const Interval&) = default;
};

using Mask = std::vector<Interval>;

enum class OverlapKind { Disjoint, Covered, CoversStart, CoversEnd, CoversMiddle };

OverlapKind check_overlap_range(Tick range_start, Tick range_end, Tick start, Tick end);

// Merges overlapping and touching intervals into an ordered mask.
Mask build_mask(const std::vector<Interval>& intervals);

// The parts of [start, end) the mask does not cover, in order.
std::vector<Interval> mask_gaps_in_range(const Mask& mask, Tick start, Tick end);

// Widens every interval by `amount` on both sides (starts floored at 0) and
// melts those that then overlap or touch; sorted by start.
std::vector<Interval> grow_segments(const std::vector<Interval>& intervals, Tick amount);

template <class T>
concept TimedItem = requires(const T& t, Tick s) {
    { t.start() } -> std::convertible_to<Tick>;
    { t.end() } -> std::convertible_to<Tick>;
    { t.with_range(s, s) } -> std::convertible_to<T>;
};

// The pieces of the item that no range of the mask covers, each a copy with
// its own range, in ascending order. The ranges may be unsorted and overlap.
template <TimedItem T>
std::vector<T> subtract_mask(const T& item, const std::vector<Interval>& mask)
{
    std::vector<T> out;
    if (mask.empty()) {
        out.push_back(item.with_range(item.start(), item.end()));
        return out;
    }
    std::vector<Interval> sorted = mask;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    Tick cursor = item.start();
    const Tick limit = item.end();
    for (const Interval& range : sorted) {
        if (range.end <= cursor) continue;
        if (range.start >= limit) break;
        if (range.start > cursor) out.push_back(item.with_range(cursor, range.start));
        cursor = range.end;
    }
    if (cursor < limit) out.push_back(item.with_range(cursor, limit));
    return out;
}

// Lays the overlay over the base: base items are cut away wherever an overlay
// item covers them; overlay items are never cut.
template <TimedItem T>
std::vector<T> overlap_segments(const std::vector<T>& base, const std::vector<T>& overlay)
{
    if (base.empty()) return overlay;
    if (overlay.empty()) return base;
    std::vector<Interval> intervals;
    intervals.reserve(overlay.size());
    for (const T& o : overlay) intervals.push_back({o.start(), o.end()});
    const Mask mask = build_mask(intervals);
    std::vector<T> out(overlay.begin(), overlay.end());
    for (const T& b : base) {
        for (T& piece : subtract_mask(b, mask)) out.push_back(std::move(piece));
    }
    std::stable_sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.start() < b.start(); });
    return out;
}

template <class T>
struct ChangeRegion {
    Tick start = 0;
    Tick end = 0;
    // At most one item per layer, in layer order.
    std::vector<const T*> items;
};

// Cuts time into regions within which the covering items do not change,
// taking per layer the first item that covers the whole region.
template <TimedItem T>
std::vector<ChangeRegion<T>> overlap_change_regions(const std::vector<std::vector<const T*>>& layers)
{
    std::vector<Tick> points;
    for (const auto& layer : layers) {
        for (const T* item : layer) {
            points.push_back(item->start());
            points.push_back(item->end());
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<ChangeRegion<T>> regions;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        ChangeRegion<T> region{points[i], points[i + 1], {}};
        for (const auto& layer : layers) {
            for (const T* item : layer) {
                if (item->start() <= region.start && item->end() >= region.end) {
                    region.items.push_back(item);
                    break;
                }
            }
        }
        regions.push_back(std::move(region));
    }
    return regions;
}

} // namespace dravel_interval_utils
