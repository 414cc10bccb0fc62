#include <dravel_render/cursor_track.hpp>

#include <mutex>

#include <dravel_cursor_analyzer/analyzer.hpp>

namespace dravel_render::cursor_track {

namespace {
std::mutex g_mutex;
Opener& opener()
{
    static Opener o;
    return o;
}

// A recorded track, analysed once when opened.
class AnalyzedTrack final : public CursorTrack {
public:
    explicit AnalyzedTrack(dravel_cursor_analyzer::CursorAnalysis a) : a_(std::move(a)) {}

    std::optional<std::pair<float, float>> smoothed_position_at(double t) const override
    {
        if (auto p = a_.smoothed_position_at(t)) return std::pair{p->x, p->y};
        return std::nullopt;
    }
    std::optional<std::pair<float, float>> raw_position_at(double t) const override
    {
        if (auto p = a_.raw_position_at(t)) return std::pair{p->x, p->y};
        return std::nullopt;
    }
    std::uint8_t cursor_kind_at(double t) const override
    {
        if (auto k = a_.cursor_kind_at(t)) return static_cast<std::uint8_t>(*k);
        return dravel_cursor_serde::kCursorKindCount;
    }
    bool is_clicking_at(double t) const override { return a_.is_clicking_at(t); }
    std::vector<PressedSegment> pressed_segments() const override
    {
        std::vector<PressedSegment> out;
        out.reserve(a_.pressed_segments().size());
        for (const auto& s : a_.pressed_segments()) out.push_back({s.start, s.duration});
        return out;
    }

private:
    dravel_cursor_analyzer::CursorAnalysis a_;
};

dravel_error::Result<std::shared_ptr<const CursorTrack>> open_analyzed(const std::filesystem::path& path)
{
    auto analysis = dravel_cursor_analyzer::CursorAnalyzer::open(path);
    if (!analysis) return dravel_error::fail(analysis.error());
    return std::shared_ptr<const CursorTrack>(std::make_shared<AnalyzedTrack>(std::move(*analysis)));
}
} // namespace

void set_opener(Opener o)
{
    std::lock_guard lock(g_mutex);
    opener() = std::move(o);
}

dravel_error::Result<std::shared_ptr<const CursorTrack>> open(const std::filesystem::path& path)
{
    Opener o;
    {
        std::lock_guard lock(g_mutex);
        o = opener();
    }
    if (!o) return open_analyzed(path);
    return o(path);
}

} // namespace dravel_render::cursor_track
