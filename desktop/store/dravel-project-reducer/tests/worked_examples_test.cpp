// The worked examples of the timeline edits, run as commands through the
// store manager, each undone afterwards.

#include "support.hpp"

namespace {

using namespace reducer_test;

TEST(WorkedExamples, SplitThenUndo)
{
    Project p = project({scene("S", "O", {segment("v", 2.0, 5.0, video("t", "c1", 3.0), "g1")})});
    Editor editor(p);
    editor.ok(K::ProjectTimelineSplit{rel("S", 3.5), std::nullopt});

    Project after = editor.project();
    ASSERT_EQ(after.scenes.at("S").timeline.segments.size(), 2u);
    const auto& left = editor.seg(after, "S", "v");
    EXPECT_DOUBLE_EQ(left.start, 2.0);
    EXPECT_DOUBLE_EQ(left.duration, 1.5);
    EXPECT_EQ(left.group, "g1");
    auto rest = others(after, "S", {"v"});
    ASSERT_EQ(rest.size(), 1u);
    const auto& right = *rest[0];
    EXPECT_DOUBLE_EQ(right.start, 3.5);
    EXPECT_DOUBLE_EQ(right.duration, 3.5);
    EXPECT_DOUBLE_EQ(as_video(right).clip_start, 4.5);
    ASSERT_TRUE(right.group);
    EXPECT_NE(*right.group, "g1");
    EXPECT_EQ(right.id.size(), 36u);
    EXPECT_DOUBLE_EQ(right.created_at, kNow);

    editor.undo();
    Project undone = editor.project();
    ASSERT_EQ(undone.scenes.at("S").timeline.segments.size(), 1u);
    EXPECT_DOUBLE_EQ(editor.seg(undone, "S", "v").duration, 5.0);
    EXPECT_EQ(undone, p);
}

TEST(WorkedExamples, CutWithCollapseThenUndo)
{
    Project p = project({scene("s1", "O",
                               {segment("A", 0, 10, video("t", "a", 0)), segment("B", 10, 10, video("t", "b", 0)),
                                segment("C", 0, 20, video("t", "c", 100))})});
    Editor editor(p);
    editor.ok(K::ProjectTimelineCutRange{range(5, 15), Selection{sel("s1", "A"), sel("s1", "B"), sel("s1", "C")},
                                         std::nullopt});
    Project after = editor.project();
    const auto& a = editor.seg(after, "s1", "A");
    const auto& b = editor.seg(after, "s1", "B");
    const auto& c = editor.seg(after, "s1", "C");
    EXPECT_DOUBLE_EQ(a.start, 0);
    EXPECT_DOUBLE_EQ(a.duration, 5);
    EXPECT_DOUBLE_EQ(b.start, 5);
    EXPECT_DOUBLE_EQ(b.duration, 5);
    EXPECT_DOUBLE_EQ(c.start, 0);
    EXPECT_DOUBLE_EQ(c.duration, 5);
    auto rest = others(after, "s1", {"A", "B", "C"});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_DOUBLE_EQ(rest[0]->start, 5);
    EXPECT_DOUBLE_EQ(rest[0]->duration, 5);
    EXPECT_DOUBLE_EQ(as_video(*rest[0]).clip_start, 115);
    EXPECT_FALSE(after.timeline_range);

    editor.undo();
    EXPECT_EQ(editor.project(), p);
}

TEST(WorkedExamples, LayoutOverARangeThenUndo)
{
    auto old = segment("L", 0, 10, layout(), "g");
    old.created_at = 1234.0;
    Project p = project({scene("s1", "O", {segment("v", 0, 10, video("t", "c", 0)), old})});
    Editor editor(p);
    editor.ok(K::ProjectTimelineLayoutUpdateForRange{range(2, 4), LayoutKind(LayoutKind::CameraFullscreen{}),
                                                     std::nullopt});
    Project after = editor.project();
    const auto& kept = editor.seg(after, "s1", "L");
    EXPECT_DOUBLE_EQ(kept.start, 0);
    EXPECT_DOUBLE_EQ(kept.duration, 2);
    auto rest = others(after, "s1", {"v", "L"});
    ASSERT_EQ(rest.size(), 2u);
    const SceneTimelineSegment* tail = rest[0]->edited ? rest[1] : rest[0];
    const SceneTimelineSegment* fresh = rest[0]->edited ? rest[0] : rest[1];
    EXPECT_DOUBLE_EQ(tail->start, 4);
    EXPECT_DOUBLE_EQ(tail->duration, 6);
    EXPECT_EQ(tail->group, "g");
    EXPECT_DOUBLE_EQ(tail->created_at, 1234.0);
    EXPECT_DOUBLE_EQ(fresh->start, 2);
    EXPECT_DOUBLE_EQ(fresh->duration, 2);
    EXPECT_TRUE(fresh->edited);
    EXPECT_EQ(fresh->order, 0);
    EXPECT_FALSE(fresh->group);
    EXPECT_EQ(after.timeline_selection, (Selection{sel("s1", fresh->id)}));

    editor.undo();
    EXPECT_EQ(editor.project(), p);
}

Transcription hello_world()
{
    auto token = [](std::string t, double s, double e) { return TranscriptionToken{std::move(t), s, e}; };
    Transcription tr;
    tr.segments.push_back({{token("Hello", 0, .5), token("world", .5, 1)}});
    tr.segments.push_back({{token("this", 1, 1.25), token("is", 1.25, 1.5), token("fine", 1.5, 2)}});
    return tr;
}

TEST(WorkedExamples, TranscriptThenUndo)
{
    Project p = project({scene("s1", "O", {segment("a", 0, 2, audio("t", "c2", 0))})});
    add_take(p);
    p.medias.at("m2").transcription_status = TranscriptionStatus(TranscriptionStatus::Success{hello_world()});
    Editor editor(p);
    editor.ok(K::ProjectTimelineTranscriptionChangeText{range(0.5, 1.5), Selection{sel("s1", "a")}, " brave  new "});

    const Project after = editor.project();
    const auto& status = *after.medias.at("m2").transcription_status;
    const auto& segments = std::get<TranscriptionStatus::Success>(status.value).transcription.segments;
    ASSERT_EQ(segments.size(), 2u);
    const std::vector<TranscriptionToken> first{{"Hello", 0, .5}, {"brave", .5, 1}, {"new", 1, 1.5}};
    const std::vector<TranscriptionToken> second{{"fine", 1.5, 2}};
    EXPECT_EQ(segments[0].tokens, first);
    EXPECT_EQ(segments[1].tokens, second);

    editor.undo();
    EXPECT_EQ(editor.project(), p);
}

} // namespace
