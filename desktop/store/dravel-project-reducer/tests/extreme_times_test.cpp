// Edits at positions far outside the project: the tick arithmetic saturates,
// so each does what it does at the nearest ordinary time.

#include <limits>

#include "support.hpp"

namespace {

using namespace reducer_test;

// s1: v and a over [0, 10) in group g, clips at the start of their material;
// a layout L over [2, 4). s2: w over [0, 5). The timeline lasts 15 s.
Project two_scenes()
{
    Project p = project({scene("s1", "A", {segment("v", 0, 10, video("t", "c1", 0), "g"),
                                           segment("a", 0, 10, audio("t", "c2", 0), "g"),
                                           segment("L", 2, 2, layout())}),
                         scene("s2", "B", {segment("w", 0, 5, video("t", "c1", 10))})});
    add_take(p);
    return p;
}

TEST(ExtremeTimes, LeftUntrimFromFarBeforeTheSceneRevealsNoMaterialThatIsNotThere)
{
    const Project p = two_scenes();
    Editor editor(p);
    editor.ok(K::ProjectTimelineClipLeftUntrim{TimelineRange{rel("s1", -1e15), rel("s1", 0), std::nullopt},
                                               {sel("s1", "v"), sel("s1", "a")}, std::nullopt});
    EXPECT_EQ(editor.project(), p);
}

TEST(ExtremeTimes, MoveFarPastItsSceneLandsAtTheEndOfTheTimeline)
{
    Editor editor(two_scenes());
    editor.ok(K::ProjectTimelineMove{rel("s2", 1e15), {sel("s2", "w")}});
    EXPECT_EQ(editor.seg(editor.project(), "s2", "w").start, 5.0);
}

TEST(ExtremeTimes, CutOverTheWidestRangeEmptiesEveryScene)
{
    const double big = std::numeric_limits<double>::max();
    for (const TimelineRange& r : {range(-1e300, 1e300), range(-big, big),
                                   TimelineRange{rel("s2", -1e300), rel("s1", 1e300), std::nullopt}}) {
        Editor editor(two_scenes());
        editor.ok(K::ProjectTimelineCutRange{r, Selection{}, true});
        const Project after = editor.project();
        EXPECT_TRUE(after.scenes.at("s1").timeline.segments.empty());
        EXPECT_TRUE(after.scenes.at("s2").timeline.segments.empty());
    }
}

TEST(ExtremeTimes, StoredHugeTimesStillEdit)
{
    // A project file can hold any finite time.
    Project p = two_scenes();
    p.scenes.at("s1").timeline.segments.at("L").start = 1e300;
    p.scenes.at("s2").timeline.segments.at("w").duration = 1e300;
    Editor editor(p);
    editor.ok(K::ProjectTimelineSplit{pos(5), Selection{}});
    editor.ok(K::ProjectTimelineCutRange{range(1, 2), Selection{}, true});
    editor.ok(K::ProjectTimelineClipRightUntrim{range(9, 1e300), {sel("s1", "v")}, true});
    for (const auto& [scene_id, scene] : editor.project().scenes) {
        for (const auto& [id, s] : scene.timeline.segments) {
            EXPECT_TRUE(std::isfinite(s.start)) << id;
            EXPECT_TRUE(std::isfinite(s.duration)) << id;
        }
    }
}

} // namespace
