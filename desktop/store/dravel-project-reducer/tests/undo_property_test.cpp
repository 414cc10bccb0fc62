// Any sequence of edits, undone to the last one, gives back the project it
// started from: every arm records only through builders whose reverse
// patches restore what they replaced.

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

#include <dravel_timeline_ops/resolve.hpp>

#include "support.hpp"

namespace {

using namespace reducer_test;

Project start_project()
{
    Project p = project({scene("s1", "A",
                               {segment("v1", 0, 6, video("t", "c1", 0), "g1"), segment("a1", 0, 6, audio("t", "c2", 0), "g1"),
                                segment("v2", 6, 4, video("t", "c1", 6, VideoContentKind::Camera)),
                                segment("L1", 1, 3, layout()), segment("Z1", 5, 2, zoom())}),
                         scene("s2", "B", {segment("v3", 0, 5, video("t", "c1", 10), "g2"),
                                           segment("a3", 1, 4, audio("t", "c2", 10), "g2")}),
                         scene("s3", "C", {})});
    add_take(p);
    Transcription tr;
    for (int i = 0; i < 20; ++i)
        tr.segments.push_back({{TranscriptionToken{"w" + std::to_string(i), i * 0.5, i * 0.5 + 0.5}}});
    p.medias.at("m2").transcription_status = TranscriptionStatus(TranscriptionStatus::Success{tr});
    p.scenes.at("s1").script = dravel_rich_text::RichText{};
    return p;
}

// Where the edits' times come from: around the project's own length, or
// anywhere in the range of finite doubles, in absolute and scene-relative
// positions.
enum class Times { Ordinary, Extreme };

class RandomEdits {
public:
    explicit RandomEdits(unsigned seed, Times times = Times::Ordinary) : rng_(seed), times_(times) {}

    std::pair<CommandKind, std::optional<Scope>> next(const Project& p)
    {
        auto scene_id = [&] {
            std::vector<std::string> ids;
            for (const auto& [id, s] : p.scenes) ids.push_back(id);
            return ids.empty() ? std::string("s1") : ids[pick(ids.size())];
        };
        auto time = [&] { return times_ == Times::Ordinary ? ordinary_time() : extreme_time(); };
        auto at = [&](double t) {
            if (times_ == Times::Extreme && coin()) return rel(scene_id(), t);
            return reducer_test::pos(t);
        };
        auto pos = [&](double t) { return at(t); };
        auto ordered = [&] {
            double a = time(), b = time();
            if (b < a) std::swap(a, b);
            return TimelineRange{at(a), at(b), std::nullopt};
        };
        auto some = [&] {
            Selection out;
            for (const auto& [sid, s] : p.scenes)
                for (const auto& [id, seg] : s.timeline.segments)
                    if (coin()) out.push_back(sel(sid, id));
            return out;
        };
        auto flag = [&] { return std::optional<bool>(coin()); };
        switch (pick(22)) {
        case 0: return {K::ProjectTimelineSplit{pos(time()), some()}, std::nullopt};
        case 1: return {K::ProjectTimelineCutRange{ordered(), some(), flag()}, std::nullopt};
        case 2: return {K::ProjectTimelineClipRightTrim{ordered(), some(), flag()}, std::nullopt};
        case 3: return {K::ProjectTimelineClipLeftTrim{ordered(), some(), flag()}, std::nullopt};
        case 4: return {K::ProjectTimelineClipRightUntrim{ordered(), some(), flag()}, std::nullopt};
        case 5: return {K::ProjectTimelineClipLeftUntrim{ordered(), some(), flag()}, std::nullopt};
        case 6: return {K::ProjectTimelineDelete{some(), flag()}, std::nullopt};
        case 7: return {K::ProjectTimelineMove{pos(time()), some()}, std::nullopt};
        case 8:
            return {K::ProjectTimelineLayoutUpdateForRange{ordered(), LayoutKind(LayoutKind::CameraFullscreen{}), flag()},
                    std::nullopt};
        case 9: return {K::ProjectTimelineScreenZoomCreateForRange{ordered(), ScreenZoom{}}, std::nullopt};
        case 10:
            return {K::ProjectTimelineScreenZoomApplyHints{{ScreenZoomHint{ScreenZoom{}, ordered()},
                                                            ScreenZoomHint{ScreenZoom{}, ordered()}}},
                    std::nullopt};
        case 11: return {K::ProjectTimelineAudioVolumeUpdate{time(), some()}, std::nullopt};
        case 12: return {K::ProjectTimelineSelectionUpdate{some(), flag()}, std::nullopt};
        case 13: return {K::ProjectTimelineSelectionXor{some()}, std::nullopt};
        case 14: return {K::ProjectTimelineRangeUpdate{ordered()}, std::nullopt};
        case 15:
            return {K::ProjectTimelineTakeAddToScene{"s1", "t", coin()}, Scope(SceneScope{"p", scene_id()})};
        case 16:
            return {K::ProjectTimelineTranscriptionChangeText{ordered(), some(), "one two three"}, std::nullopt};
        case 17:
            return {K::ProjectSceneCreate{scene("n" + std::to_string(counter_++), ""), scene_id(), std::nullopt, coin()},
                    std::nullopt};
        case 18: return {K::ProjectScenesMove{{scene_id()}, std::nullopt, scene_id()}, std::nullopt};
        case 19: return {K::ProjectSceneMergeWithPrevious{}, Scope(SceneScope{"p", scene_id()})};
        case 20: return {K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 1080, 1920}}, std::nullopt};
        default: return {K::TakeDelete{}, Scope(TakeScope{"p", "s1", "t"})};
        }
    }

private:
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    double ordinary_time() { return std::uniform_real_distribution<double>(-1.0, 25.0)(rng_); }

    // Any finite double, weighted towards the values where tick arithmetic
    // breaks: the ends of the tick range (about ±9.2e14 s), the ends of the
    // doubles, and plain times so that edits still meet segments.
    double extreme_time()
    {
        const double sign = coin() ? 1.0 : -1.0;
        switch (pick(6)) {
        case 0: return ordinary_time();
        case 1: return sign * std::pow(10.0, std::uniform_real_distribution<double>(-12.0, 308.0)(rng_));
        case 2: {
            constexpr double edges[] = {1e15, 922337203685477.5807, 922337203685477.0, 9.3e14, 1e19, 1e300,
                                        std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                        0.0};
            return sign * edges[pick(std::size(edges))];
        }
        case 3: {
            double d = 0.0;
            do {
                const std::uint64_t bits = std::uniform_int_distribution<std::uint64_t>()(rng_);
                std::memcpy(&d, &bits, sizeof d);
            } while (!std::isfinite(d));
            return d;
        }
        case 4: return sign * 922337203685477.0 + ordinary_time();
        default: return ordinary_time() * 1e3;
        }
    }

    std::mt19937 rng_;
    Times times_;
    int counter_ = 0;
};

// What every project the editor gives must satisfy, whatever it was asked:
// numbers the store can write and read back, scenes laid end to end, and the
// ids the project file keys by used once.
void expect_timeline_invariants(const Project& p, const std::string& context)
{
    for (const auto& [scene_id, scene] : p.scenes) {
        for (const auto& [id, s] : scene.timeline.segments) {
            const std::string where = context + ", segment " + id + " of " + scene_id;
            EXPECT_TRUE(std::isfinite(s.start)) << where << ": start " << s.start;
            EXPECT_TRUE(std::isfinite(s.duration)) << where << ": duration " << s.duration;
            EXPECT_GT(s.duration, 0.0) << where;
            if (const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&s.kind.value)) {
                EXPECT_TRUE(std::isfinite(v->clip_start)) << where << ": clip start " << v->clip_start;
            }
            if (const auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&s.kind.value)) {
                EXPECT_TRUE(std::isfinite(a->clip_start)) << where << ": clip start " << a->clip_start;
            }
        }
    }
    EXPECT_TRUE(engine::check_unique_ids(p)) << context;
    const auto resolved = dravel_store::store::project::timeline::resolve::resolve(p);
    dravel_interval_utils::Tick previous_end = 0;
    for (const auto& span : resolved.scene_spans) {
        EXPECT_EQ(span.start, previous_end) << context;
        EXPECT_LE(span.start, span.end) << context;
        previous_end = span.end;
    }
    EXPECT_EQ(resolved.total_duration, previous_end) << context;
    EXPECT_GE(resolved.total_duration, 0) << context;
}

TEST(UndoProperty, RandomEditsFullyUndoneGiveBackTheStartingProject)
{
    const Project start = start_project();
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Editor editor(start);
        RandomEdits edits(seed);
        int applied = 0;
        for (int i = 0; i < 25; ++i) {
            auto [kind, scope] = edits.next(editor.project());
            if (editor.run(std::move(kind), std::move(scope))) ++applied;
        }
        EXPECT_GT(applied, 5) << "seed " << seed;
        EXPECT_NE(editor.project(), start) << "seed " << seed;
        for (int guard = 0; guard < 100; ++guard) {
            auto counts = editor.manager().history_counts("p");
            if (!counts || counts->undo == 0) break;
            editor.undo();
        }
        EXPECT_EQ(editor.project(), start) << "seed " << seed;
    }
}

} // namespace

TEST(UndoProperty, EditsAtAnyFiniteTimeAreRefusedOrKeepTheTimelineSound)
{
    const Project start = start_project();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Editor editor(start);
        RandomEdits edits(seed, Times::Extreme);
        int applied = 0;
        for (int i = 0; i < 30; ++i) {
            auto [kind, scope] = edits.next(editor.project());
            const std::string name(command_name(kind));
            const Project before = editor.project();
            auto r = editor.run(std::move(kind), std::move(scope));
            const std::string context = "seed " + std::to_string(seed) + ", edit " + std::to_string(i) + " " + name;
            if (r) {
                ++applied;
                expect_timeline_invariants(editor.project(), context);
            } else {
                EXPECT_FALSE(r.error().display().empty()) << context;
                EXPECT_EQ(editor.project(), before) << context << ": refused, yet changed";
            }
        }
        EXPECT_GT(applied, 5) << "seed " << seed;
        for (int guard = 0; guard < 100; ++guard) {
            auto counts = editor.manager().history_counts("p");
            if (!counts || counts->undo == 0) break;
            editor.undo();
        }
        EXPECT_EQ(editor.project(), start) << "seed " << seed;
    }
}
