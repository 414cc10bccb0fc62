// The main path of every arm, through the store manager.

#include <cmath>

#include "support.hpp"

namespace {

using namespace reducer_test;

Scope scene_scope(std::string id) { return Scope(SceneScope{"p", std::move(id)}); }

// Scene s1 (10 s): screen clip v and microphone clip a in group g, a layout
// and a zoom; scene s2 (5 s): one screen clip w.
Project sample()
{
    Project p = project({scene("s1", "A",
                               {segment("v", 0, 10, video("t", "c1", 0), "g"), segment("a", 0, 10, audio("t", "c2", 0), "g"),
                                segment("L", 2, 3, layout()), segment("Z", 6, 2, zoom())}),
                         scene("s2", "B", {segment("w", 0, 5, video("t", "c1", 10))})});
    add_take(p);
    return p;
}

TEST(ProjectFields, OneFieldArmsSetTheirField)
{
    Editor editor(sample());
    editor.ok(K::SelectActiveProjectTool{ActiveProjectTool::Edit});
    editor.ok(K::ProjectStorageStatusUpdate{ProjectStorageStatus::Dirty});
    editor.ok(K::ProjectActiveEditPanelUpdate{ActiveEditPanel::Audio});
    editor.ok(K::ProjectClosingUpdate{true});
    editor.ok(K::ProjectTimelineToolUpdate{TimelineTool::Cut});
    editor.ok(K::ProjectTimelineRangeUpdate{range(1, 2)});
    Project p = editor.project();
    EXPECT_EQ(p.active_tool, ActiveProjectTool::Edit);
    EXPECT_EQ(p.storage_status, ProjectStorageStatus::Dirty);
    EXPECT_EQ(p.active_edit_panel, ActiveEditPanel::Audio);
    EXPECT_TRUE(p.closing);
    EXPECT_EQ(p.timeline_tool, TimelineTool::Cut);
    EXPECT_EQ(p.timeline_range, range(1, 2));
    editor.ok(K::ProjectActiveEditPanelUpdate{std::nullopt});
    editor.ok(K::ProjectTimelineRangeUpdate{std::nullopt});
    p = editor.project();
    EXPECT_FALSE(p.active_edit_panel);
    EXPECT_FALSE(p.timeline_range);
}

TEST(ProjectFields, AdvicesAreAddedReplacedAndClosed)
{
    Editor editor(sample());
    editor.ok(K::AdviceCreate{Advice{"ad", std::string("one"), std::nullopt}});
    editor.ok(K::AdviceCreate{Advice{"ad", std::string("two"), std::nullopt}});
    EXPECT_EQ(editor.project().advices.at("ad").message, "two");
    auto none = editor.run(K::AdviceClose{"other"});
    ASSERT_TRUE(none);
    EXPECT_TRUE((*none)->empty());
    editor.ok(K::AdviceClose{"ad"});
    EXPECT_TRUE(editor.project().advices.empty());
}

Project with_custom_layout(bool locked, double width_ratio, double height_ratio)
{
    CustomLayoutSource source;
    source.id = "cam";
    source.width_ratio = width_ratio;
    source.height_ratio = height_ratio;
    source.lock_aspect_ratio = locked;
    Project p = sample();
    p.scenes.at("s1").timeline.segments.at("L") =
        segment("L", 2, 3, layout(LayoutKind(LayoutKind::Custom{{source}})));
    return p;
}

double height_ratio(const Project& p)
{
    const auto& k = std::get<SceneTimelineSegmentKind::Layout>(p.scenes.at("s1").timeline.segments.at("L").kind.value);
    return std::get<LayoutKind::Custom>(k.layout_kind->value).sources.at(0).height_ratio;
}

TEST(ProjectFields, RenderTargetRefitsLockedCustomSources)
{
    Editor editor(with_custom_layout(true, 0.5, 0.5));
    editor.ok(K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 1080, 1920}});
    EXPECT_DOUBLE_EQ(height_ratio(editor.project()), 0.158203125);
    EXPECT_EQ(editor.project().render_target.width, 1080);

    Editor unlocked(with_custom_layout(false, 0.5, 0.5));
    auto r = unlocked.run(K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 1080, 1920}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->size(), 1u); // the project patch only
    EXPECT_DOUBLE_EQ(height_ratio(unlocked.project()), 0.5);
}

TEST(ProjectFields, ZeroSizedRenderTargetNeverStoresNaN)
{
    Editor editor(with_custom_layout(true, 0.5, 0.5));
    editor.ok(K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 0, 0}});
    EXPECT_DOUBLE_EQ(height_ratio(editor.project()), 0.5);
    editor.ok(K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 1920, 1080}});
    EXPECT_DOUBLE_EQ(height_ratio(editor.project()), 0.5);
    Editor zero_ratio(with_custom_layout(true, 0.5, 0.0));
    zero_ratio.ok(K::ProjectRenderTargetUpdate{RenderTarget{std::nullopt, 1080, 1920}});
    EXPECT_TRUE(std::isfinite(height_ratio(zero_ratio.project())));
}

TEST(ProjectFields, BindingBatchSkipsUnknownSources)
{
    Editor editor(sample());
    auto r = editor.run(K::ProjectSourceBindingBatchUpdate{
        {SourceBindingUpdate{"scr", std::string("display")}, SourceBindingUpdate{"zz", std::nullopt}}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->size(), 1u);
    EXPECT_EQ(editor.project().sources.at("scr").binded_source, "display");
    editor.ok(K::ProjectSourceBindingBatchUpdate{{SourceBindingUpdate{"scr", std::nullopt}}});
    EXPECT_FALSE(editor.project().sources.at("scr").binded_source);
}

TEST(Selection, UpdateAddXorAndSelectAll)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineSelectionUpdate{{sel("s1", "a")}, std::nullopt});
    EXPECT_EQ(editor.project().timeline_selection, (Selection{sel("s1", "a"), sel("s1", "v")}));
    editor.ok(K::ProjectTimelineSelectionUpdate{{sel("s1", "a")}, true});
    EXPECT_EQ(editor.project().timeline_selection, (Selection{sel("s1", "a")}));
    editor.ok(K::ProjectTimelineSelectionAdd{{sel("s1", "L"), sel("s1", "v")}});
    EXPECT_EQ(editor.project().timeline_selection,
              (Selection{sel("s1", "a"), sel("s1", "L"), sel("s1", "v")}));
    // Only `a` of the group was selected before: it goes, its partner comes.
    editor.ok(K::ProjectTimelineSelectionUpdate{{sel("s1", "a")}, true});
    editor.ok(K::ProjectTimelineSelectionXor{{sel("s1", "a")}});
    EXPECT_EQ(editor.project().timeline_selection, (Selection{sel("s1", "v")}));
    editor.ok(K::ProjectTimelineSelectionSelectAll{});
    EXPECT_EQ(editor.project().timeline_selection.size(), 5u);
    editor.ok(K::ProjectTimelineSelectionUpdate{{}, std::nullopt});
    EXPECT_TRUE(editor.project().timeline_selection.empty());
}

TEST(TakeAdd, ScreenAndMicrophoneFormOneGroupAndOneCollapsePair)
{
    Project p = sample();
    p.scenes.at("s2").timeline.segments.clear();
    Editor editor(p);
    editor.ok(K::ProjectTimelineTakeAddToScene{"s1", "t", false}, scene_scope("s2"));
    const auto segs = editor.project().scenes.at("s2").timeline.segments;
    ASSERT_EQ(segs.size(), 2u);
    std::optional<std::string> group, collapse;
    for (const auto& [id, s] : segs) {
        EXPECT_DOUBLE_EQ(s.start, 0);
        EXPECT_DOUBLE_EQ(s.duration, 60);
        EXPECT_DOUBLE_EQ(s.created_at, kNow);
        if (group) {
            EXPECT_EQ(s.group, group);
        }
        group = s.group;
        const auto* v = std::get_if<SceneTimelineSegmentKind::VideoClip>(&s.kind.value);
        const auto* a = std::get_if<SceneTimelineSegmentKind::AudioClip>(&s.kind.value);
        const auto& cg = v ? v->collapse_group_id : a->collapse_group_id;
        ASSERT_TRUE(cg);
        if (collapse) {
            EXPECT_EQ(cg, collapse);
        }
        collapse = cg;
        EXPECT_EQ(v ? v->scene_id : a->scene_id, "s1");
        if (v) {
            EXPECT_EQ(v->content_kind, VideoContentKind::Screen);
        }
    }
    EXPECT_NE(group, collapse);

    // Adding it again with replacement swaps the take's segments in one patch.
    editor.ok(K::ProjectTimelineTakeAddToScene{"s1", "t", true}, scene_scope("s1"));
    const auto s1 = editor.project().scenes.at("s1").timeline.segments;
    EXPECT_EQ(s1.size(), 4u); // two new clips, the layout and the zoom
    EXPECT_FALSE(s1.count("v"));
}

TEST(Trims, PartlySelectedGroupNeverCollapses)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineClipRightTrim{range(4, 6), {sel("s1", "v")}, true});
    Project p = editor.project();
    // v is cut in two, its partner `a` is left alone, and nothing moves left.
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "v").duration, 4);
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "a").duration, 10);
    bool found_tail = false;
    for (const auto* s : others(p, "s1", {"v", "a", "L", "Z"})) {
        if (std::holds_alternative<SceneTimelineSegmentKind::VideoClip>(s->kind.value)) {
            EXPECT_DOUBLE_EQ(s->start, 6);
            found_tail = true;
        }
    }
    EXPECT_TRUE(found_tail);
}

TEST(Trims, TrimAcrossTwoScenesCutsEach)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineClipLeftTrim{range(8, 12), {sel("s1", "v"), sel("s1", "a"), sel("s2", "w")}, true});
    Project p = editor.project();
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "v").duration, 8);
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "a").duration, 8);
    // The first two seconds of w go; the rest closes up to the scene start.
    const auto& w = p.scenes.at("s2").timeline.segments;
    ASSERT_EQ(w.size(), 1u);
    EXPECT_DOUBLE_EQ(w.begin()->second.start, 0);
    EXPECT_DOUBLE_EQ(w.begin()->second.duration, 3);
}

TEST(Untrims, RightUntrimRevealsMaterialUpToTheClipsEnd)
{
    Project p = sample();
    p.scenes.at("s1").timeline.segments.at("v").duration = 5; // material: 60 s
    Editor editor(p);
    editor.ok(K::ProjectTimelineClipRightUntrim{range(5, 8), {sel("s1", "v")}, false});
    EXPECT_DOUBLE_EQ(editor.seg(editor.project(), "s1", "v").duration, 8);
}

TEST(Untrims, LeftUntrimStopsAtTheClipsStart)
{
    Project p = sample();
    auto& v = p.scenes.at("s1").timeline.segments.at("v");
    v.start = 4;
    v.duration = 6;
    std::get<SceneTimelineSegmentKind::VideoClip>(v.kind.value).clip_start = 1;
    Editor editor(p);
    editor.ok(K::ProjectTimelineClipLeftUntrim{range(1, 4), {sel("s1", "v")}, false});
    const auto after = editor.seg(editor.project(), "s1", "v");
    EXPECT_DOUBLE_EQ(after.start, 3);
    EXPECT_DOUBLE_EQ(after.duration, 7);
    EXPECT_DOUBLE_EQ(as_video(after).clip_start, 0);
}

TEST(Transcript, SelectedSegmentsOutsideTheRangeGetNoShareOfTheText)
{
    // Two segments of the same transcribed microphone media; only the first
    // lies under the range. The second must not take words (its clamped
    // length would be negative).
    Project p = sample();
    auto& segs = p.scenes.at("s1").timeline.segments;
    segs.at("a").duration = 4;
    segs.emplace("a2", segment("a2", 6, 4, audio("t", "c2", 6)));
    Transcription tr;
    for (int i = 0; i < 20; ++i)
        tr.segments.push_back({{TranscriptionToken{"w" + std::to_string(i), i * 0.5, i * 0.5 + 0.5}}});
    p.medias.at("m2").transcription_status = TranscriptionStatus(TranscriptionStatus::Success{tr});
    Editor editor(p);
    editor.ok(K::ProjectTimelineTranscriptionChangeText{range(1, 2), Selection{sel("s1", "a"), sel("s1", "a2")},
                                                         "new words"});
    const Project after = editor.project();
    const auto& status = *after.medias.at("m2").transcription_status;
    const auto& out = std::get<TranscriptionStatus::Success>(status.value).transcription.segments;
    ASSERT_EQ(out.size(), 20u);
    // Tokens 2 and 3 ([1, 1.5] and [1.5, 2]) become the two new words.
    EXPECT_EQ(out[2].tokens, (std::vector<TranscriptionToken>{{"new", 1, 1.5}, {"words", 1.5, 2}}));
    EXPECT_TRUE(out[3].tokens.empty());
    EXPECT_EQ(out[12].tokens.at(0).text, "w12");
}

TEST(Cut, WithoutRangeUsesTheProjectsRangeAndSelectionAndClearsTheRange)
{
    Project p = sample();
    p.timeline_range = range(12, 13);
    p.timeline_selection = {sel("s2", "w")};
    Editor editor(p);
    editor.ok(K::ProjectTimelineCutRange{std::nullopt, std::nullopt, std::nullopt});
    Project after = editor.project();
    EXPECT_FALSE(after.timeline_range);
    EXPECT_DOUBLE_EQ(editor.seg(after, "s2", "w").duration, 2); // [0, 2) kept, [3, 5) closed up
    EXPECT_DOUBLE_EQ(editor.seg(after, "s1", "v").duration, 10);
}

TEST(Move, WithinTheSceneShiftsEverySelectedSegment)
{
    Project p = sample();
    p.scenes.at("s1").timeline.segments.at("v").group = std::nullopt;
    p.scenes.at("s1").timeline.segments.at("v").duration = 4;
    Editor editor(p);
    editor.ok(K::ProjectTimelineMove{pos(3), {sel("s1", "v")}});
    Project after = editor.project();
    EXPECT_DOUBLE_EQ(editor.seg(after, "s1", "v").start, 3);
    EXPECT_DOUBLE_EQ(editor.seg(after, "s1", "L").start, 5); // the layout over the screen clip follows
}

TEST(Move, IntoAnotherSceneRemovesThenInserts)
{
    Editor editor(sample());
    auto r = editor.run(K::ProjectTimelineMove{rel("s1", 1), {sel("s2", "w")}});
    ASSERT_TRUE(r) << r.error().display();
    Project after = editor.project();
    EXPECT_TRUE(after.scenes.at("s2").timeline.segments.empty());
    EXPECT_DOUBLE_EQ(editor.seg(after, "s1", "w").start, 1);
}

TEST(Delete, CollapsesOnlyWithAClipSelected)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineDelete{{sel("s1", "Z")}, std::nullopt});
    Project p = editor.project();
    EXPECT_FALSE(p.scenes.at("s1").timeline.segments.count("Z"));
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "v").duration, 10);

    editor.ok(K::ProjectTimelineDelete{{sel("s2", "w")}, std::nullopt});
    EXPECT_TRUE(editor.project().scenes.at("s2").timeline.segments.empty());
}

TEST(LayoutsAndZooms, SelectionUpdatesTouchOnlyTheirKind)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineLayoutUpdateForSelection{
        {sel("s1", "L"), sel("s1", "v")}, LayoutUpdate{LayoutKind(LayoutKind::CameraFullscreen{}), std::nullopt}});
    const auto l = editor.seg(editor.project(), "s1", "L");
    EXPECT_TRUE(std::holds_alternative<LayoutKind::CameraFullscreen>(
        std::get<SceneTimelineSegmentKind::Layout>(l.kind.value).layout_kind->value));

    ScreenZoomUpdate update;
    update.reset_zoom_factor = true;
    update.focus_point = ScreenZoomFocusPoint(ScreenZoomFocusPoint::Cursor{});
    editor.ok(K::ProjectTimelineScreenZoomUpdateForSelection{{sel("s1", "Z")}, update});
    const auto z = std::get<SceneTimelineSegmentKind::ScreenZoom>(editor.seg(editor.project(), "s1", "Z").kind.value);
    EXPECT_FALSE(z.screen_zoom->zoom_factor);
    EXPECT_TRUE(z.screen_zoom->focus_point);
}

TEST(LayoutsAndZooms, CreatedZoomIsSelectedAndHintsAreNot)
{
    Editor editor(sample());
    editor.ok(K::ProjectTimelineScreenZoomCreateForRange{range(7, 9), ScreenZoom{}});
    Project p = editor.project();
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", "Z").duration, 1); // cut back to [6, 7)
    ASSERT_EQ(p.timeline_selection.size(), 1u);
    EXPECT_DOUBLE_EQ(editor.seg(p, "s1", p.timeline_selection[0].segment_id).start, 7);

    Editor hints(sample());
    hints.ok(K::ProjectTimelineScreenZoomApplyHints{
        {ScreenZoomHint{ScreenZoom{}, range(0, 1)}, ScreenZoomHint{ScreenZoom{}, range(11, 12)}}});
    Project h = hints.project();
    EXPECT_EQ(h.scenes.at("s1").timeline.segments.size(), 5u);
    EXPECT_EQ(h.scenes.at("s2").timeline.segments.size(), 2u);
    EXPECT_TRUE(h.timeline_selection.empty());

    Editor failing(sample());
    EXPECT_NE(failing.error(K::ProjectTimelineScreenZoomApplyHints{
                  {ScreenZoomHint{ScreenZoom{}, range(0, 1)}, ScreenZoomHint{ScreenZoom{}, range(3, 1)}}}),
              "(no error)");
    EXPECT_EQ(failing.project(), sample());
}

TEST(Audio, SettingsChangeOnlyAudioClips)
{
    Project p = sample();
    std::get<SceneTimelineSegmentKind::AudioClip>(p.scenes.at("s1").timeline.segments.at("a").kind.value)
        .noise_cancelling_filter = 0.3;
    Editor editor(p);
    auto r = editor.run(K::ProjectTimelineAudioVolumeUpdate{-2.0, {sel("s1", "v"), sel("s1", "a"), sel("zz", "a")}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->size(), 1u);
    editor.ok(K::ProjectTimelineAudioNoiseCancellingModeUpdate{NoiseCancellingMode::Speed, {sel("s1", "a")}});
    editor.ok(K::ProjectTimelineAudioNoiseCancellingStrengthUpdate{0.8, {sel("s1", "nope")}});
    const Project after = editor.project();
    const auto& a = std::get<SceneTimelineSegmentKind::AudioClip>(editor.seg(after, "s1", "a").kind.value);
    EXPECT_EQ(a.volume_filter, -2.0);
    EXPECT_EQ(a.noise_cancelling_filter, 0.3);
    EXPECT_EQ(a.noise_cancelling_mode, NoiseCancellingMode::Speed);
}

TEST(Dialogs, OpenChangeAndClose)
{
    Editor editor(sample());
    editor.ok(K::ProjectExportVideoDialogOpen{});
    editor.ok(K::ProjectExportTimelineDialogUpdate{ExportTimelineDialog{ExportTimelineFormat::OtherXML, true}});
    editor.ok(K::ProjectExportRecordingsDialogUpdate{ExportRecordingsDialog{}});
    editor.ok(K::ProjectTakePreviewDialogMainClipIdUpdate{std::string("c1")}); // no preview open: nothing
    EXPECT_FALSE(editor.project().take_preview_dialog);
    editor.ok(K::ProjectTakePreviewDialogOpen{TakePreviewDialog{"s1", "t", std::string("c1")}});
    editor.ok(K::ProjectTakePreviewDialogMainClipIdUpdate{std::nullopt});
    editor.ok(K::ProjectRecoveryDialogMediasAdd{{"m1"}});
    editor.ok(K::ProjectRecoveryDialogMediasAdd{{"m1", "m2"}});
    Project p = editor.project();
    EXPECT_TRUE(p.export_video_dialog);
    EXPECT_EQ(p.export_timeline_dialog->format, ExportTimelineFormat::OtherXML);
    EXPECT_TRUE(p.export_recordings_dialog);
    EXPECT_EQ(p.take_preview_dialog, (TakePreviewDialog{"s1", "t", std::nullopt}));
    EXPECT_EQ(p.recovery_dialog->medias, (std::vector<std::string>{"m1", "m1", "m2"}));
    editor.ok(K::ProjectRecoveryDialogOpen{{"m2"}});
    EXPECT_EQ(editor.project().recovery_dialog->medias, (std::vector<std::string>{"m2"}));
    for (CommandKind close : {CommandKind(K::ProjectExportVideoDialogClose{}),
                              CommandKind(K::ProjectExportTimelineDialogClose{}),
                              CommandKind(K::ProjectExportRecordingsDialogClose{}),
                              CommandKind(K::ProjectTakePreviewDialogClose{}), CommandKind(K::ProjectRecoveryDialogClose{})})
        editor.ok(close);
    p = editor.project();
    EXPECT_FALSE(p.export_video_dialog || p.export_timeline_dialog || p.export_recordings_dialog ||
                 p.take_preview_dialog || p.recovery_dialog);
}

TEST(Contents, DeleteTakesAndMedias)
{
    Editor editor(sample());
    auto r = editor.run(K::ProjectContentsDelete{false, true});
    ASSERT_TRUE(r);
    Project p = editor.project();
    EXPECT_EQ(p.medias.size(), 2u);
    for (const auto& [id, s] : p.scenes) {
        EXPECT_TRUE(s.takes.empty());
        EXPECT_TRUE(s.timeline.segments.empty());
    }
    editor.ok(K::ProjectContentsDelete{true, false});
    EXPECT_TRUE(editor.project().medias.empty());
}

dravel_rich_text::RichText paragraph_doc(const std::string& text)
{
    auto doc = dravel_json::from_text<dravel_rich_text::RichText>(
        R"({"content":[{"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]}]})");
    EXPECT_TRUE(doc) << doc.error().display();
    return doc ? *doc : dravel_rich_text::RichText{};
}

TEST(Scenes, CreateMoveFocusDelete)
{
    Project p = sample();
    p.active_scene = "s1";
    Editor editor(p);
    editor.ok(K::ProjectSceneCreate{scene("s3", ""), std::string("s1"), std::nullopt, false});
    Project after = editor.project();
    EXPECT_EQ(after.active_scene, "s3");
    EXPECT_LT(after.scenes.at("s1").seq, after.scenes.at("s3").seq);
    EXPECT_LT(after.scenes.at("s3").seq, after.scenes.at("s2").seq);
    editor.ok(K::ProjectSceneCreate{scene("s4", ""), std::nullopt, std::string("s1"), true});
    EXPECT_EQ(editor.project().active_scene, "s3");

    editor.ok(K::ProjectScenesMove{{"s1", "s4"}, std::nullopt, std::string("s2")});
    after = editor.project();
    EXPECT_LT(after.scenes.at("s2").seq, after.scenes.at("s1").seq);
    EXPECT_LT(after.scenes.at("s1").seq, after.scenes.at("s4").seq);

    editor.ok(K::ProjectActiveSceneUpdate{}, scene_scope("s2"));
    EXPECT_EQ(editor.project().active_scene, "s2");
    editor.ok(K::ProjectActiveSceneUpdate{});
    EXPECT_FALSE(editor.project().active_scene);

    // Order now: s3, s2, s1, s4. Deleting the active s2 activates s3.
    editor.ok(K::ProjectActiveSceneUpdate{}, scene_scope("s2"));
    editor.ok(K::ProjectSceneDelete{}, scene_scope("s2"));
    after = editor.project();
    EXPECT_FALSE(after.scenes.count("s2"));
    EXPECT_EQ(after.active_scene, "s3");
}

TEST(Scenes, NeighbourCaretsSplitAndMerge)
{
    Project p = sample();
    p.scenes.at("s1").script = paragraph_doc("Hello world");
    p.scenes.at("s2").script = paragraph_doc("Next");
    Editor editor(p);
    editor.ok(K::ProjectMoveToEndOfPreviousScene{}, scene_scope("s2"));
    Project after = editor.project();
    EXPECT_EQ(after.active_scene, "s1");
    const auto end = dravel_rich_text::end_position(*p.scenes.at("s1").script);
    EXPECT_EQ(after.scenes.at("s1").script->selection, (dravel_rich_text::Selection{end, end}));
    editor.ok(K::ProjectMoveToStartOfNextScene{}, scene_scope("s1"));
    after = editor.project();
    EXPECT_EQ(after.active_scene, "s2");
    EXPECT_EQ(after.scenes.at("s2").script->selection, (dravel_rich_text::Selection{1, 1}));

    editor.ok(K::ProjectSceneSplit{6}, scene_scope("s1"));
    after = editor.project();
    ASSERT_EQ(after.scenes.size(), 3u);
    const std::string created = *after.active_scene;
    const Scene& fresh = after.scenes.at(created);
    EXPECT_TRUE(fresh.takes.empty());
    EXPECT_TRUE(fresh.timeline.segments.empty());
    EXPECT_LT(after.scenes.at("s1").seq, fresh.seq);
    EXPECT_LT(fresh.seq, after.scenes.at("s2").seq);
    EXPECT_TRUE(fresh.name);

    editor.ok(K::ProjectSceneMergeWithPrevious{}, scene_scope(created));
    after = editor.project();
    EXPECT_EQ(after.scenes.size(), 2u);
    EXPECT_EQ(after.active_scene, "s1");
    // Both halves come back, as the two blocks the split left.
    EXPECT_EQ(after.scenes.at("s1").script->content.size(), 2u);
    EXPECT_FALSE(after.scenes.count(created));
}

TEST(TakesAndClips, CreateDeleteAndStartOffsets)
{
    Project p = sample();
    Editor editor(p);
    Media m3;
    m3.id = "m3";
    Media m4;
    m4.id = "m4";
    Take take;
    take.id = "t2";
    editor.ok(K::TakeCreate{take, {m3, m4}}, scene_scope("s1"));
    Project after = editor.project();
    EXPECT_TRUE(after.medias.count("m3") && after.medias.count("m4"));
    EXPECT_TRUE(after.scenes.at("s1").takes.count("t2")); // the scene reducer adds the take itself

    editor.ok(K::ClipStartOffsetUpdateAllForMedia{2.5, "m1"});
    EXPECT_DOUBLE_EQ(editor.project().scenes.at("s1").takes.at("t").clips.at("c1").start_offset, 2.5);

    editor.ok(K::TakeDelete{}, Scope(ClipScope{"p", "s1", "t", "c1"}));
    after = editor.project();
    EXPECT_FALSE(after.scenes.at("s1").timeline.segments.count("v"));
    EXPECT_FALSE(after.scenes.at("s1").timeline.segments.count("a"));
    EXPECT_TRUE(after.scenes.at("s1").timeline.segments.count("L"));
    EXPECT_FALSE(after.scenes.at("s2").timeline.segments.count("w"));
}

TEST(Frame, KindsWithoutAnArmReachTheNestedReducers)
{
    Editor editor(sample());
    editor.ok(K::ProjectSceneNameUpdate{std::string("Intro")}, scene_scope("s1"));
    EXPECT_EQ(editor.project().scenes.at("s1").name, "Intro");
}

} // namespace
