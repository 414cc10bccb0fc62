// Every arm's refusals, with their texts, and the refusal of numbers that
// must never reach the store. A refused command changes nothing.

#include "support.hpp"

namespace {

using namespace reducer_test;

Project two_scenes()
{
    Project p = project({scene("s1", "A", {segment("v", 0, 10, video("t", "c1", 0), "g"),
                                           segment("a", 0, 10, audio("t", "c2", 0), "g")}),
                         scene("s2", "B", {segment("w", 0, 5, video("t", "c1", 10))})});
    add_take(p);
    return p;
}

struct ErrorCase {
    const char* name;
    CommandKind kind;
    std::optional<Scope> scope;
    std::string expected;
};

Scope scene_scope(std::string id) { return Scope(SceneScope{"p", std::move(id)}); }

Take take_with(std::string id, std::vector<std::string> clips)
{
    Take take;
    take.id = std::move(id);
    for (auto& c : clips) {
        Clip clip;
        clip.id = c;
        clip.media = "m1";
        clip.source = "scr";
        take.clips.emplace(std::move(c), std::move(clip));
    }
    return take;
}

TEST(ReducerErrors, EachRefusalHasItsTextAndChangesNothing)
{
    Scene fresh = scene("new", "");
    Scene repeats_segment = scene("new", "", {segment("w", 0, 1, layout())});
    Scene repeats_take = scene("new", "");
    repeats_take.takes.emplace("t", take_with("t", {}));
    Scene repeats_itself = scene("new", "");
    repeats_itself.takes.emplace("x", take_with("x", {"k"}));
    repeats_itself.takes.emplace("y", take_with("y", {"k"}));
    const std::vector<ErrorCase> cases = {
        {"take add without scene scope", K::ProjectTimelineTakeAddToScene{"s1", "t", false},
         Scope(TakeScope{"p", "s1", "t"}), "Expected a scene scope for take add command"},
        {"take add to unknown scene", K::ProjectTimelineTakeAddToScene{"s1", "t", false}, scene_scope("zz"),
         "Target scene not found"},
        {"take add from unknown scene", K::ProjectTimelineTakeAddToScene{"zz", "t", false}, scene_scope("s1"),
         "Source scene not found"},
        {"take add of unknown take", K::ProjectTimelineTakeAddToScene{"s1", "zz", false}, scene_scope("s1"),
         "Source take not found"},
        {"move without selection", K::ProjectTimelineMove{pos(1), {}}, std::nullopt,
         "No selection provided for move operation"},
        {"move to unknown scene", K::ProjectTimelineMove{rel("zz", 1), {sel("s1", "v")}}, std::nullopt,
         "Scene not found zz"},
        {"move from unknown scene", K::ProjectTimelineMove{pos(1), {sel("zz", "v")}}, std::nullopt,
         "Scene not found: zz"},
        {"move of missing segments", K::ProjectTimelineMove{pos(1), {sel("s1", "nope")}}, std::nullopt,
         "No segments found in scene: s1"},
        {"move beyond the end", K::ProjectTimelineMove{pos(100), {sel("s1", "v")}}, std::nullopt,
         "No scene found in position: Absolute { project_time: 100.0 }"},
        {"take delete without take", K::TakeDelete{}, scene_scope("s1"),
         "No take id in scope for take delete command"},
        {"take delete without scene", K::TakeDelete{}, std::nullopt, "No scene id in scope for take delete command"},
        {"previous scene without scene scope", K::ProjectMoveToEndOfPreviousScene{}, std::nullopt,
         "Expected a scene scope"},
        {"next scene without scene scope", K::ProjectMoveToStartOfNextScene{}, std::nullopt,
         "Expected a scene scope"},
        {"scene delete without scene scope", K::ProjectSceneDelete{}, std::nullopt, "Expected a scene scope"},
        {"scene split without scene scope", K::ProjectSceneSplit{1}, std::nullopt, "Expected a scene scope"},
        {"scene split of unknown scene", K::ProjectSceneSplit{1}, scene_scope("zz"), "Scene not found"},
        {"merge without scene scope", K::ProjectSceneMergeWithPrevious{}, std::nullopt, "Expected a scene scope"},
        {"merge of the first scene", K::ProjectSceneMergeWithPrevious{}, scene_scope("s1"),
         "No previous scene to merge with"},
        {"merge of an unknown scene", K::ProjectSceneMergeWithPrevious{}, scene_scope("zz"),
         "No previous scene to merge with"},
        {"scenes move with unknown id", K::ProjectScenesMove{{"s2", "zz"}, std::nullopt, std::string("s1")},
         std::nullopt, "Scene zz not found"},
        {"scene create without a place", K::ProjectSceneCreate{fresh, std::nullopt, std::nullopt, false},
         std::nullopt, "Unable to generate lseq for sequence"},
        {"scene create after unknown", K::ProjectSceneCreate{fresh, std::string("zz"), std::string("s1"), false},
         std::nullopt, "Unable to generate lseq for sequence"},
        // Take, clip and segment ids are the project file's keys: one id
        // used in two scenes could never be saved.
        {"take created under an id of another scene", K::TakeCreate{take_with("t", {"n1"}), {}}, scene_scope("s2"),
         "Take id \"t\" is already used in scene \"s1\""},
        {"take created with a clip id of another scene", K::TakeCreate{take_with("t2", {"n1", "c2"}), {}},
         scene_scope("s2"), "Clip id \"c2\" is already used in scene \"s1\""},
        {"take created with a clip id of another take", K::TakeCreate{take_with("t2", {"c1"}), {}}, scene_scope("s1"),
         "Clip id \"c1\" is already used in scene \"s1\""},
        {"scene created with a segment id of another scene",
         K::ProjectSceneCreate{repeats_segment, std::string("s2"), std::nullopt, false}, std::nullopt,
         "Timeline segment id \"w\" is already used in scene \"s2\""},
        {"scene created with a take id of another scene",
         K::ProjectSceneCreate{repeats_take, std::string("s2"), std::nullopt, false}, std::nullopt,
         "Take id \"t\" is already used in scene \"s1\""},
        {"scene created with one clip id in two takes",
         K::ProjectSceneCreate{repeats_itself, std::string("s2"), std::nullopt, false}, std::nullopt,
         "Clip id \"k\" is already used in scene \"new\""},
        {"text change without portions",
         K::ProjectTimelineTranscriptionChangeText{range(1, 2), Selection{}, "words"}, std::nullopt,
         "No durations provided"},
        {"trim with unknown relative scene",
         K::ProjectTimelineClipRightTrim{TimelineRange{rel("zz", 0), pos(1), std::nullopt}, {}, std::nullopt},
         std::nullopt, "Scene not found zz"},
        // Numbers that must never reach the store.
        {"cut of an inverted range", K::ProjectTimelineCutRange{range(6, 4), std::nullopt, std::nullopt},
         std::nullopt, "Invalid timeline range: the end (4s) lies before the start (6s)"},
        {"trim of an inverted range", K::ProjectTimelineClipLeftTrim{range(6, 4), {}, std::nullopt}, std::nullopt,
         "Invalid timeline range: the end (4s) lies before the start (6s)"},
        {"untrim of an inverted range", K::ProjectTimelineClipRightUntrim{range(10, 8), {}, std::nullopt},
         std::nullopt, "Invalid timeline range: the end (8s) lies before the start (10s)"},
        {"layout over an inverted range", K::ProjectTimelineLayoutUpdateForRange{range(4, 2), std::nullopt, true},
         std::nullopt, "Invalid timeline range: the end (2s) lies before the start (4s)"},
        {"stored inverted range", K::ProjectTimelineRangeUpdate{range(4, 2)}, std::nullopt,
         "Invalid timeline range: the end (2s) lies before the start (4s)"},
        {"split at NaN", K::ProjectTimelineSplit{pos(std::nan("")), std::nullopt}, std::nullopt,
         "Invalid timeline position: the time is not a finite number of seconds"},
        {"move to infinity", K::ProjectTimelineMove{pos(INFINITY), {sel("s1", "v")}}, std::nullopt,
         "Invalid timeline position: the time is not a finite number of seconds"},
        {"stored inverted range past the end", K::ProjectTimelineRangeUpdate{range(40, 30)}, std::nullopt,
         "Invalid timeline range: the end (30s) lies before the start (40s)"},
        {"stored inverted range across scenes",
         K::ProjectTimelineRangeUpdate{TimelineRange{rel("s2", 1), rel("s1", 2), std::nullopt}}, std::nullopt,
         "Invalid timeline range: the end (2s) lies before the start (11s)"},
        {"stored NaN range", K::ProjectTimelineRangeUpdate{TimelineRange{pos(1), rel("s1", std::nan("")), {}}},
         std::nullopt, "Invalid timeline position: the time is not a finite number of seconds"},
        {"negative start offset", K::ClipStartOffsetUpdateAllForMedia{-1.0, "m1"}, std::nullopt,
         "Invalid start offset: -1 is not a finite number of seconds of zero or more"},
        {"NaN start offset", K::ClipStartOffsetUpdateAllForMedia{std::nan(""), "m1"}, std::nullopt,
         "Invalid start offset: nan is not a finite number of seconds of zero or more"},
    };
    Project p = two_scenes();
    p.scenes.at("s1").script = dravel_rich_text::RichText{};
    for (const auto& c : cases) {
        Editor editor(p);
        EXPECT_EQ(editor.error(c.kind, c.scope), c.expected) << c.name;
        EXPECT_EQ(editor.project(), p) << c.name;
    }
}

TEST(ReducerErrors, SplitAtANegativeScriptPositionFails)
{
    Project p = two_scenes();
    p.scenes.at("s1").script = dravel_rich_text::RichText{};
    Editor editor(p);
    EXPECT_EQ(editor.error(K::ProjectSceneSplit{-1}, scene_scope("s1")),
              "out of range integral type conversion attempted");
}

TEST(ReducerErrors, TranscriptWithoutWholeTokenInRangeFails)
{
    Project p = two_scenes();
    Transcription tr;
    tr.segments.push_back({{TranscriptionToken{"Hello", 0, 0.5}}});
    p.medias.at("m2").transcription_status = TranscriptionStatus(TranscriptionStatus::Success{tr});
    Editor editor(p);
    EXPECT_EQ(editor.error(K::ProjectTimelineTranscriptionChangeText{range(0.1, 0.2), Selection{sel("s1", "a")}, "x"}),
              "Unable to find transcription injection point");
}

// Positions that hold no scene are logged and change nothing, without failing.
TEST(ReducerErrors, PositionsOutsideEveryScenePassQuietly)
{
    Project p = two_scenes();
    Editor editor(p);
    editor.ok(K::ProjectTimelineSplit{pos(10), Selection{}}); // on the scene boundary
    editor.ok(K::ProjectTimelineSplit{pos(0), Selection{}});
    editor.ok(K::ProjectTimelineClipLeftUntrim{range(20, 30), {}, std::nullopt});
    editor.ok(K::ProjectTimelineClipRightUntrim{range(20, 30), {}, std::nullopt});
    editor.ok(K::ProjectTimelineClipRightUntrim{range(1, 2), {sel("zz", "v")}, std::nullopt});
    editor.ok(K::ProjectTimelineCutRange{std::nullopt, std::nullopt, std::nullopt});
    editor.ok(K::ProjectTimelineTranscriptionChangeText{std::nullopt, std::nullopt, "x"});
    editor.ok(K::ProjectTimelineScreenZoomCreateForRange{range(3, 3), ScreenZoom{}});
    EXPECT_EQ(editor.project(), p);
}

} // namespace

TEST(ReducerErrors, EntitiesReplacedUnderTheirOwnIdKeepTheirIds)
{
    const Project p = two_scenes();
    Editor editor(p);
    // The take replaces itself, its clips with it.
    editor.ok(K::TakeCreate{take_with("t", {"c1", "c2", "c3"}), {}}, scene_scope("s1"));
    EXPECT_EQ(editor.project().scenes.at("s1").takes.at("t").clips.size(), 3u);
    // A scene created under its own id replaces it, segments and all.
    Scene again = scene("s2", "", {segment("w", 0, 2, layout())});
    editor.ok(K::ProjectSceneCreate{again, std::string("s1"), std::nullopt, true});
    EXPECT_EQ(editor.seg(editor.project(), "s2", "w").duration, 2.0);
}

TEST(ReducerErrors, ProjectWithAnIdInTwoScenesIsNotCreated)
{
    Project p = two_scenes();
    p.id = "q";
    p.scenes.at("s2").timeline.segments.emplace("v", segment("v", 0, 1, layout()));
    manager::StoreManager manager(Editor::reducers());
    GenericCommand create;
    create.kind = K::ProjectCreate{p};
    auto r = manager.apply_command(create);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Timeline segment id \"v\" is already used in scene \"s1\"");
    EXPECT_TRUE(manager.view().read()->root.projects.empty());
}
