#include <gtest/gtest.h>

#include "test_support.hpp"

namespace dravel_store {
namespace {

struct Case {
    const char* name;
    PatchKind kind;
    bool persistent;
};

template <class P, class F>
PatchKind with(F&& fill)
{
    P p;
    fill(p);
    return PatchKind(std::move(p));
}

TEST(Persistence, WhichPatchesMarkAProjectForSaving)
{
    const Case cases[] = {
        {"project active scene", with<ProjectPatch>([](auto& p) { p.active_scene = std::optional<std::string>("s"); }), false},
        {"project selection", with<ProjectPatch>([](auto& p) { p.timeline_selection = std::vector<TimelineSelection>{}; }), false},
        {"project advice insert", with<ProjectPatch>([](auto& p) { p.advices_minsert.emplace("a", Advice{}); }), false},
        {"project render target", with<ProjectPatch>([](auto& p) { p.render_target = default_render_target(); }), true},
        {"project scene removal", with<ProjectPatch>([](auto& p) { p.scenes_mremove = {"s"}; }), true},
        {"project name", with<ProjectPatch>([](auto& p) { p.name = "n"; }), true},
        {"render target patch", with<RenderTargetPatch>([](auto& p) { p.width = 10; }), false},
        {"scene last script update", with<ScenePatch>([](auto& p) { p.last_script_update = std::optional<double>(1.0); }), false},
        {"scene script cleared", with<ScenePatch>([](auto& p) { p.script = std::optional<dravel_rich_text::RichText>(); }), true},
        {"media locations", with<MediaPatch>([](auto& p) {
             p.location = std::optional<std::string>("a");
             p.cursor_tracking_location = std::optional<std::string>("b");
         }), false},
        {"media transcription", with<MediaPatch>([](auto& p) { p.transcription_status = std::optional<TranscriptionStatus>(); }), true},
        {"project source binding", with<ProjectSourcePatch>([](auto& p) { p.binded_source = std::optional<std::string>("x"); }), false},
        {"project source affinity append", with<ProjectSourcePatch>([](auto& p) { p.preferred_source_affinities_lappend = {"x"}; }), true},
        {"playback", with<PlaybackPatch>([](auto& p) { p.time = 1.0; p.duration = 2.0; }), false},
        {"take name", with<TakePatch>([](auto& p) { p.name = std::optional<std::string>(); }), true},
        {"clip offset", with<ClipPatch>([](auto& p) { p.start_offset = 1.0; }), true},
        {"segment edited", with<SceneTimelineSegmentPatch>([](auto& p) { p.edited = true; }), true},
        {"timeline segment removal", with<SceneTimelinePatch>([](auto& p) { p.segments_mremove = {"g"}; }), true},
        {"background", with<ProjectBackgroundPatch>([](auto& p) { p.main_kind = BackgroundKind{}; }), true},
        {"settings", with<SettingsPatch>([](auto& p) { p.loaded = true; }), false},
        {"root projects", with<RootPatch>([](auto& p) { p.projects_mremove = {"p"}; }), false},
        {"empty project patch", PatchKind(ProjectPatch{}), false},
        {"empty take patch", PatchKind(TakePatch{}), false},
        {"empty background patch", PatchKind(ProjectBackgroundPatch{}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_persistent(c.kind), c.persistent) << c.name;
}

} // namespace
} // namespace dravel_store
