// Any sequence of edits, undone to the last one, gives back the project it
// started from: every arm records only through builders whose reverse
// patches restore what they replaced.

#include <random>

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

class RandomEdits {
public:
    explicit RandomEdits(unsigned seed) : rng_(seed) {}

    std::pair<CommandKind, std::optional<Scope>> next(const Project& p)
    {
        const double total = 25.0;
        auto time = [&] { return std::uniform_real_distribution<double>(-1.0, total)(rng_); };
        auto ordered = [&] {
            double a = time(), b = time();
            if (b < a) std::swap(a, b);
            return range(a, b);
        };
        auto some = [&] {
            Selection out;
            for (const auto& [sid, s] : p.scenes)
                for (const auto& [id, seg] : s.timeline.segments)
                    if (coin()) out.push_back(sel(sid, id));
            return out;
        };
        auto scene_id = [&] {
            std::vector<std::string> ids;
            for (const auto& [id, s] : p.scenes) ids.push_back(id);
            return ids.empty() ? std::string("s1") : ids[pick(ids.size())];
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

    std::mt19937 rng_;
    int counter_ = 0;
};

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
