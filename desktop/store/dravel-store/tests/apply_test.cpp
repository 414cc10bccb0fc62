#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dravel_store {
namespace {

using testing::make_patch;
using testing::record;
using testing::sample_root;

template <class P>
const P& reverse_of(const std::optional<GenericPatch>& r)
{
    return std::get<P>(r->kind.value);
}

TEST(ListGroup, RemoveAscendingPositionsAndRestore)
{
    Capture capture;
    capture.ready_sources = {"a", "b", "c", "d", "e"};
    CapturePatch patch;
    patch.ready_sources_lremove = {1, 3};
    auto reverse = apply_patch(capture, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"a", "c", "e"}));
    using Pair = std::pair<std::uint32_t, std::string>;
    EXPECT_EQ(reverse->ready_sources_linsert, (std::vector<Pair>{{1, "b"}, {3, "d"}}));
    ASSERT_TRUE(apply_patch(capture, *reverse));
    EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(ListGroup, InsertAtLengthAppends)
{
    Capture capture;
    capture.ready_sources = {"a"};
    CapturePatch patch;
    patch.ready_sources_linsert = {{1, "b"}};
    auto reverse = apply_patch(capture, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reverse->ready_sources_lremove, (std::vector<std::uint32_t>{1}));
}

// A position outside its list fails the patch and leaves the entity as it was,
// other fields of the same patch included.
TEST(ListGroup, PositionsOutsideTheListFailThePatch)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::string>> linsert;
        std::vector<std::uint32_t> lremove;
        const char* message;
    };
    const Case cases[] = {
        {"insert past end", {{3, "x"}}, {}, "List insert position 3 is out of bounds for `ready_sources` of length 2"},
        {"second insert past end", {{2, "x"}, {4, "y"}}, {},
         "List insert position 4 is out of bounds for `ready_sources` of length 3"},
        {"remove at length", {}, {2}, "List remove position 2 is out of bounds for `ready_sources` of length 2"},
        {"remove of removed tail", {}, {1, 1}, "List remove position 1 is out of bounds for `ready_sources` of length 1"},
        {"huge remove", {}, {4294967295u},
         "List remove position 4294967295 is out of bounds for `ready_sources` of length 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        capture.ready_sources = {"a", "b"};
        CapturePatch patch;
        patch.ready_sources_linsert = c.linsert;
        patch.ready_sources_lremove = c.lremove;
        patch.errors_lappend = {CaptureError{}};
        auto reverse = apply_patch(capture, patch);
        ASSERT_FALSE(reverse);
        EXPECT_EQ(reverse.error().display(), c.message);
        EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"a", "b"}));
        EXPECT_TRUE(capture.errors.empty());
    }
}

TEST(ListGroup, RemovalsAndAppendsInOnePatchAreUndone)
{
    Capture capture;
    capture.ready_sources = {"a", "b", "c"};
    const Capture before = capture;
    CapturePatch patch;
    patch.ready_sources_linsert = {{0, "x"}};
    patch.ready_sources_lremove = {1, 3};
    patch.ready_sources_lappend = {"y", "z"};
    auto reverse = apply_patch(capture, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"x", "b", "y", "z"}));
    ASSERT_TRUE(apply_patch(capture, *reverse));
    EXPECT_EQ(capture, before);
}

TEST(ListGroup, WholeListWithOperationsIsUndone)
{
    Capture capture;
    capture.ready_sources = {"a", "b"};
    const Capture before = capture;
    CapturePatch patch;
    patch.ready_sources_lremove = {0};
    patch.ready_sources = std::vector<std::string>{"q"};
    auto reverse = apply_patch(capture, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(capture.ready_sources, (std::vector<std::string>{"q"}));
    ASSERT_TRUE(apply_patch(capture, *reverse));
    EXPECT_EQ(capture, before);
}

RunningTask task(std::string id, std::string kind)
{
    return RunningTask{std::move(id), std::move(kind)};
}

TEST(MapGroup, InsertReplacesAndRemovesWithReverse)
{
    Root root = default_root();
    root.running_tasks.emplace("1", task("1", "export_video"));
    RootPatch patch;
    patch.running_tasks_minsert.emplace("1", task("1", "export_timeline"));
    patch.running_tasks_minsert.emplace("2", task("2", "export_video"));
    patch.running_tasks_mremove = {"9"};
    auto reverse = apply_patch(root, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(root.running_tasks.at("1").task_kind, "export_timeline");
    EXPECT_EQ(root.running_tasks.size(), 2u);
    EXPECT_EQ(reverse->running_tasks_minsert.at("1").task_kind, "export_video");
    EXPECT_EQ(reverse->running_tasks_mremove, (std::vector<std::string>{"2"}));
    EXPECT_EQ(reverse->running_tasks_minsert.size(), 1u);
}

// One id both inserted and removed by one patch: the reverse must put back the
// entry from before the patch, not the inserted one.
TEST(MapGroup, SameIdInsertedAndRemovedRestoresThePriorState)
{
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "present before" : "absent before");
        Root root = default_root();
        if (present) root.running_tasks.emplace("1", task("1", "old"));
        const Root before = root;
        RootPatch patch;
        patch.running_tasks_minsert.emplace("1", task("1", "new"));
        patch.running_tasks_mremove = {"1"};
        auto reverse = apply_patch(root, patch);
        ASSERT_TRUE(reverse);
        EXPECT_TRUE(root.running_tasks.empty());
        ASSERT_TRUE(apply_patch(root, *reverse));
        EXPECT_EQ(root, before);
    }
}

TEST(MapGroup, WholeMapWithOperationsIsUndone)
{
    Root root = default_root();
    root.running_tasks.emplace("1", task("1", "a"));
    const Root before = root;
    RootPatch patch;
    patch.running_tasks = std::map<std::string, RunningTask>{{"5", task("5", "b")}};
    patch.running_tasks_minsert.emplace("6", task("6", "c"));
    patch.running_tasks_mremove = {"5"};
    auto reverse = apply_patch(root, patch);
    ASSERT_TRUE(reverse);
    EXPECT_EQ(root.running_tasks.size(), 1u);
    EXPECT_TRUE(root.running_tasks.count("6"));
    ASSERT_TRUE(apply_patch(root, *reverse));
    EXPECT_EQ(root, before);
}

TEST(PlainFields, OptionalFieldClearsAndReverseRestores)
{
    Root root = default_root();
    root.logs_dialog = LogsDialog{std::string("session")};
    RootPatch patch;
    patch.logs_dialog = std::optional<LogsDialog>();
    auto reverse = apply_patch(root, patch);
    ASSERT_TRUE(reverse);
    EXPECT_FALSE(root.logs_dialog.has_value());
    ASSERT_TRUE(reverse->logs_dialog.has_value());
    EXPECT_EQ(*reverse->logs_dialog, (std::optional<LogsDialog>(LogsDialog{std::string("session")})));
    EXPECT_FALSE(reverse->disk_stats.has_value());
    ASSERT_TRUE(apply_patch(root, *reverse));
    EXPECT_EQ(root.logs_dialog, (std::optional<LogsDialog>(LogsDialog{std::string("session")})));
}

// ---- routing ----------------------------------------------------------------

struct RouteCase {
    const char* name;
    GenericPatch patch;
    bool applies;
};

GenericPatch take_rename(Scope scope)
{
    TakePatch p;
    p.name = std::optional<std::string>("renamed");
    return make_patch(PatchKind(p), std::move(scope));
}

TEST(Routing, KindsAndScopes)
{
    PlaybackPatch playback;
    playback.time = 5.0;
    MediaPatch media;
    media.duration = std::optional<double>(3.0);
    ClipPatch clip;
    clip.start_offset = 1.0;
    SceneTimelineSegmentPatch seg;
    seg.edited = true;
    ScenePatch scene;
    scene.name = std::optional<std::string>("S");
    SceneTimelinePatch timeline;
    timeline.segments_mremove = {"g"};
    NotificationPatch note;
    note.closed = true;
    SourcePatch source;
    source.authorized = true;
    SettingsPatch settings;
    settings.loaded = true;
    ProjectSourcePatch ps;
    ps.enabled = true;

    const RouteCase cases[] = {
        {"take patch with clip scope", take_rename(ClipScope{"p", "s", "t", "c"}), true},
        {"take patch with take scope", take_rename(TakeScope{"p", "s", "t"}), true},
        {"take patch with scene scope", take_rename(SceneScope{"p", "s"}), false},
        {"take patch for missing take", take_rename(TakeScope{"p", "s", "x"}), false},
        {"take patch for missing project", take_rename(TakeScope{"q", "s", "t"}), false},
        {"scene patch with segment scope", make_patch(PatchKind(scene), SceneTimelineSegmentScope{"p", "s", "g"}), true},
        {"scene timeline patch with take scope", make_patch(PatchKind(timeline), TakeScope{"p", "s", "t"}), true},
        {"playback patch with scene scope", make_patch(PatchKind(playback), SceneScope{"p", "s"}), true},
        {"playback patch with source scope", make_patch(PatchKind(playback), SourceScope{"p"}), false},
        {"media patch with project scope", make_patch(PatchKind(media), ProjectScope{"p"}), false},
        {"media patch with media scope", make_patch(PatchKind(media), MediaScope{"p", "m"}), true},
        {"clip patch with take scope", make_patch(PatchKind(clip), TakeScope{"p", "s", "t"}), false},
        {"clip patch with clip scope", make_patch(PatchKind(clip), ClipScope{"p", "s", "t", "c"}), true},
        {"segment patch with timeline scope", make_patch(PatchKind(seg), SceneTimelineScope{"p", "s"}), false},
        {"segment patch with segment scope", make_patch(PatchKind(seg), SceneTimelineSegmentScope{"p", "s", "g"}), true},
        {"notification patch, unknown id", make_patch(PatchKind(note), NotificationScope{"zz"}), false},
        {"notification patch", make_patch(PatchKind(note), NotificationScope{"n"}), true},
        {"source patch, unknown id", make_patch(PatchKind(source), SourceScope{"zz"}), false},
        {"source patch", make_patch(PatchKind(source), SourceScope{"src"}), true},
        {"settings patch with any scope", make_patch(PatchKind(settings), ClipScope{"a", "b", "c", "d"}), true},
        {"project source patch", make_patch(PatchKind(ps), ProjectSourceScope{"p", "ps"}), true},
        {"project source patch with project scope", make_patch(PatchKind(ps), ProjectScope{"p"}), false},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Root root = sample_root();
        const Root before = root;
        auto reverse = store::apply_patch(root, c.patch);
        ASSERT_TRUE(reverse);
        EXPECT_EQ(reverse->has_value(), c.applies);
        if (!c.applies) {
            EXPECT_EQ(root, before);
            continue;
        }
        EXPECT_NE(root, before);
        EXPECT_EQ((*reverse)->scope, c.patch.scope);
        EXPECT_EQ((*reverse)->kind.index(), c.patch.kind.index());
        ASSERT_TRUE(store::apply_patch(root, **reverse));
        EXPECT_EQ(root, before);
    }
}

TEST(Routing, TimelineAndBackgroundPatchesChangeTheSameValue)
{
    Root root = sample_root();
    const BackgroundKind original = root.projects.at("p").timeline.background.main_kind;
    const BackgroundKind red = BackgroundKind::Solid{RgbColor{255, 0, 0}};
    const BackgroundKind blue = BackgroundKind::Solid{RgbColor{0, 0, 255}};
    ProjectTimelinePatch t;
    t.background = ProjectBackground{red};
    ProjectBackgroundPatch b;
    b.main_kind = blue;
    auto r1 = store::apply_patch(root, make_patch(PatchKind(t), ProjectTimelineScope{"p"}));
    auto r2 = store::apply_patch(root, make_patch(PatchKind(b), ProjectBackgroundScope{"p"}));
    ASSERT_TRUE(r1 && *r1 && r2 && *r2);
    EXPECT_EQ(root.projects.at("p").timeline.background.main_kind, blue);
    EXPECT_EQ(reverse_of<ProjectBackgroundPatch>(*r2).main_kind, red);
    EXPECT_EQ(reverse_of<ProjectTimelinePatch>(*r1).background, ProjectBackground{original});
}

// ---- records ----------------------------------------------------------------

GenericPatch font(double size)
{
    TeleprompterPatch p;
    p.font_size = size;
    return make_patch(PatchKind(p), TeleprompterScope{});
}

TEST(Records, StaleRecordIsSkipped)
{
    Store store = default_store();
    store.patch_sequence = 5;
    const GenericPatchRecord records[] = {record(5, font(10.0)), record(6, font(20.0))};
    auto reverses = store::apply_patch_records(store, records);
    ASSERT_TRUE(reverses);
    EXPECT_EQ(store.patch_sequence, 6u);
    EXPECT_EQ(store.root.teleprompter.font_size, 20.0);
    EXPECT_EQ(reverses->size(), 1u);
}

TEST(Records, GapStopsTheBatch)
{
    Store store = default_store();
    store.patch_sequence = 5;
    const GenericPatchRecord records[] = {record(6, font(10.0)), record(8, font(20.0))};
    auto reverses = store::apply_patch_records(store, records);
    ASSERT_FALSE(reverses);
    EXPECT_EQ(reverses.error().display(), "Patch sequence is not contiguous");
    EXPECT_EQ(store.patch_sequence, 6u);
    EXPECT_EQ(store.root.teleprompter.font_size, 10.0);
}

TEST(Records, EmptyBatch)
{
    Store store = default_store();
    auto reverses = store::apply_patch_records(store, {});
    ASSERT_TRUE(reverses);
    EXPECT_TRUE(reverses->empty());
    EXPECT_EQ(store.patch_sequence, 0u);
}

TEST(Records, MissingEntityConsumesItsSequence)
{
    Store store = default_store();
    NotificationPatch note;
    note.closed = true;
    const GenericPatchRecord records[] = {record(1, make_patch(PatchKind(note), NotificationScope{"none"})),
                                          record(2, font(12.0))};
    auto reverses = store::apply_patch_records(store, records);
    ASSERT_TRUE(reverses);
    EXPECT_EQ(store.patch_sequence, 2u);
    EXPECT_EQ(reverses->size(), 1u);
}

TEST(Records, BadListPositionStopsBeforeTheRecord)
{
    Store store = default_store();
    CapturePatch bad;
    bad.ready_sources_lremove = {0};
    const GenericPatchRecord records[] = {record(1, font(12.0)), record(2, make_patch(PatchKind(bad), CaptureScope{})),
                                          record(3, font(14.0))};
    auto reverses = store::apply_patch_records(store, records);
    ASSERT_FALSE(reverses);
    EXPECT_EQ(reverses.error().display(), "List remove position 0 is out of bounds for `ready_sources` of length 0");
    EXPECT_EQ(store.patch_sequence, 1u);
    EXPECT_EQ(store.root.teleprompter.font_size, 12.0);
}

TEST(Records, ReversesComeLastRecordFirst)
{
    Store store = default_store();
    const GenericPatchRecord records[] = {record(1, font(20.0)), record(2, font(30.0))};
    auto reverses = store::apply_patch_records(store, records);
    ASSERT_TRUE(reverses);
    ASSERT_EQ(reverses->size(), 2u);
    EXPECT_EQ(std::get<TeleprompterPatch>((*reverses)[0]->kind.value).font_size, std::optional<double>(20.0));
    EXPECT_EQ(std::get<TeleprompterPatch>((*reverses)[1]->kind.value).font_size, std::optional<double>(16.0));
    std::vector<GenericPatchRecord> undo;
    for (const auto& r : *reverses) undo.push_back(record(store.patch_sequence + undo.size() + 1, *r));
    ASSERT_TRUE(store::apply_patch_records(store, undo));
    EXPECT_EQ(store.root.teleprompter.font_size, 16.0);
}

} // namespace
} // namespace dravel_store
