#include <dravel_cursor_analyzer/analyzer.hpp>

#include <cmath>
#include <deque>

#include <dravel_cursor_serde/serde.hpp>

namespace dravel_cursor_analyzer {

using dravel_cursor_serde::CursorEvent;
using dravel_cursor_serde::CursorEventKind;

namespace {

// Events of the last 0.4 s decide whether the cursor is at rest.
constexpr double kRestWindow = 0.4;
// Largest distance per axis from the window's mean for the cursor to be at
// rest; also how close settled positions must be to merge.
constexpr float kRestRadius = 0.05f;
// A cursor shape shown for less than this between two equal shapes is dropped.
constexpr double kKindFlicker = 0.3;
// A click still counts this long after its release.
constexpr double kClickTail = 0.05;

// Index of the last entry whose time is at or before t (the last of equal
// times), or none. A comparison with a time that is not a number never holds.
template <class Entry>
const Entry* last_at_or_before(const std::vector<Entry>& list, double t)
{
    std::size_t size = list.size();
    if (size == 0) return nullptr;
    std::size_t base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        if (t >= list[base + half].time) base += half;
        size -= half;
    }
    return t >= list[base].time ? &list[base] : nullptr;
}

} // namespace

class AnalysisBuilder {
public:
    void add(const CursorEvent& e)
    {
        const double t = static_cast<double>(e.time.value) / static_cast<double>(e.time.timescale);
        const Position p{e.x / e.width, e.y / e.height};

        // Settled positions: presses and releases always; a move when the
        // window left by the earlier events is at rest.
        if (e.kind == CursorEventKind::Move) {
            if (!window_.empty()) {
                float sx = 0, sy = 0;
                for (const auto& w : window_) {
                    sx += w.position.x;
                    sy += w.position.y;
                }
                const float n = static_cast<float>(window_.size());
                const Position mean{sx / n, sy / n};
                bool at_rest = true;
                for (const auto& w : window_) {
                    if (!(std::fabs(w.position.x - mean.x) <= kRestRadius &&
                          std::fabs(w.position.y - mean.y) <= kRestRadius)) {
                        at_rest = false;
                        break;
                    }
                }
                if (at_rest) a_.smoothed_.push_back({t, mean});
            }
        } else {
            a_.smoothed_.push_back({t, p});
        }

        window_.push_back({t, p});
        while (!window_.empty() && t - window_.front().time >= kRestWindow) window_.pop_front();

        if (e.width != 0 && e.height != 0) a_.raw_.push_back({t, p});

        if (!last_kind_ || *last_kind_ != e.cursor) {
            a_.kinds_.push_back({t, e.cursor});
            last_kind_ = e.cursor;
        }

        latest_ = t;

        if (e.kind == CursorEventKind::Move) return;
        const bool pressed = e.kind == CursorEventKind::ButtonDown;
        if (!last_state_ || *last_state_ != pressed) {
            a_.buttons_.push_back({t, pressed});
            last_state_ = pressed;
        }
        if (pressed) {
            press_start_ = t;
        } else {
            if (press_start_) a_.pressed_segments_.push_back({*press_start_, t - *press_start_});
            press_start_.reset();
        }
    }

    CursorAnalysis finish() &&
    {
        // Merge settled positions that lie within the rest radius of the
        // entry before: the earlier entry keeps its time, takes the position.
        std::vector<TimedPosition> merged;
        merged.reserve(a_.smoothed_.size());
        for (const auto& s : a_.smoothed_) {
            if (merged.empty() || std::fabs(s.position.x - merged.back().position.x) > kRestRadius ||
                std::fabs(s.position.y - merged.back().position.y) > kRestRadius) {
                merged.push_back(s);
            } else {
                merged.back().position = s.position;
            }
        }
        a_.smoothed_ = std::move(merged);

        // Drop a shape shown only briefly between two equal shapes.
        if (a_.kinds_.size() > 2) {
            const auto& k = a_.kinds_;
            std::vector<TimedCursorKind> kept;
            kept.reserve(k.size());
            kept.push_back(k.front());
            for (std::size_t i = 1; i + 1 < k.size(); ++i) {
                const bool flicker = k[i + 1].time - k[i].time < kKindFlicker && k[i - 1].kind == k[i + 1].kind;
                if (!flicker) kept.push_back(k[i]);
            }
            kept.push_back(k.back());
            a_.kinds_ = std::move(kept);
        }

        if (press_start_) a_.pressed_segments_.push_back({*press_start_, latest_.value_or(*press_start_) - *press_start_});
        return std::move(a_);
    }

private:
    CursorAnalysis a_;
    std::deque<TimedPosition> window_;
    std::optional<CursorKind> last_kind_;
    std::optional<bool> last_state_;
    std::optional<double> press_start_;
    std::optional<double> latest_;
};

CursorAnalysis CursorAnalysis::from_events(const std::vector<CursorEvent>& events)
{
    AnalysisBuilder builder;
    for (const auto& e : events) builder.add(e);
    return std::move(builder).finish();
}

dravel_error::Result<CursorAnalysis> CursorAnalyzer::open(const std::filesystem::path& path)
{
    auto reader = dravel_cursor_serde::CursorReader::open(path);
    if (!reader) return dravel_error::fail(reader.error());
    AnalysisBuilder builder;
    for (;;) {
        auto event = reader->read_event();
        if (!event) return dravel_error::fail(event.error());
        if (!*event) break;
        builder.add(**event);
    }
    return std::move(builder).finish();
}

std::optional<Position> CursorAnalysis::smoothed_position_at(double t) const
{
    if (const auto* e = last_at_or_before(smoothed_, t)) return e->position;
    return std::nullopt;
}

std::optional<Position> CursorAnalysis::raw_position_at(double t) const
{
    if (const auto* e = last_at_or_before(raw_, t)) return e->position;
    return std::nullopt;
}

std::optional<CursorKind> CursorAnalysis::cursor_kind_at(double t) const
{
    if (const auto* e = last_at_or_before(kinds_, t)) return e->kind;
    return std::nullopt;
}

bool CursorAnalysis::is_clicking_at(double t) const
{
    const auto* e = last_at_or_before(buttons_, t);
    if (!e) return false;
    return e->pressed || t - e->time < kClickTail;
}

} // namespace dravel_cursor_analyzer
