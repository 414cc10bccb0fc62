#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>
#include <dravel_store/store.hpp>

namespace dravel_store {
namespace {

TEST(DefaultTree, RootSlices)
{
    const Store store = default_store();
    const Root& root = store.root;
    EXPECT_EQ(store.patch_sequence, 0u);

    EXPECT_TRUE(std::holds_alternative<ActiveScreen::NewProject>(root.app.active_screen.value));
    EXPECT_TRUE(root.app.sources.empty());
    EXPECT_TRUE(root.app.audio_output_devices.empty());
    EXPECT_TRUE(root.app.notifications.empty());
    EXPECT_TRUE(root.app.advices.empty());
    EXPECT_TRUE(root.app.framebuffers.empty());
    EXPECT_FALSE(root.app.wizard_dialog.has_value());
    EXPECT_EQ(root.app.permissions, Permissions{});
    EXPECT_FALSE(root.app.activity.loaded);
    EXPECT_FALSE(root.app.activity.latest_background_kind.has_value());
    EXPECT_TRUE(std::holds_alternative<RecentProjectsStatus::Loading>(root.app.recent_projects.status.value));
    EXPECT_TRUE(root.app.recent_projects.projects.empty());

    EXPECT_TRUE(std::holds_alternative<RecorderStatus::Initializing>(root.recorder.status.value));
    EXPECT_FALSE(root.recorder.active_target || root.recorder.active_take || root.recorder.main_preview_source ||
                 root.recorder.countdown);
    EXPECT_TRUE(root.capture.ready_sources.empty() && root.capture.errors.empty());
    EXPECT_EQ(root.teleprompter.font_size, 16.0);
    EXPECT_EQ(root.player.session_id, "");
    EXPECT_EQ(root.player.time, 0.0);
    EXPECT_EQ(root.player.duration, 0.0);
    EXPECT_EQ(root.player.status, PlayerStatus::Idle);
    EXPECT_TRUE(root.projects.empty() && root.project_loading_sessions.empty() && root.running_tasks.empty());
    EXPECT_FALSE(root.logs_dialog || root.rename_project_dialog || root.disk_stats);
    EXPECT_FALSE(root.windows.teleprompter_window.has_value());
    EXPECT_EQ(root.account.status, AccountStatus::LoggedOut);
    EXPECT_FALSE(root.account.account_id || root.account.email || root.account.picture_url);
    EXPECT_FALSE(root.feedback_reporting.is_dialog_open);
    EXPECT_FALSE(root.feedback_reporting.draft || root.feedback_reporting.status);
}

TEST(DefaultTree, Settings)
{
    const Settings s = default_store().root.settings;
    EXPECT_FALSE(s.loaded);
    EXPECT_FALSE(s.show_timeline_diagnostics);
    EXPECT_TRUE(s.use_source_timestamps_synchronization);
    EXPECT_EQ(s.playback_quality, PlaybackQuality::Fast);
    EXPECT_FALSE(s.teleprompter_transparency.has_value());
    EXPECT_EQ(s.preferred_video_encoder, VideoEncoderKind::HardwareLegacy);
    EXPECT_FALSE(s.preserve_original_cursor);
    EXPECT_TRUE(s.show_screen_capture_overlay);
    EXPECT_FALSE(s.export_video_resolution_multiplier.has_value());
    EXPECT_FALSE(s.export_video_fps.has_value());
    EXPECT_TRUE(s.mirror_camera_recording);
    EXPECT_FALSE(s.audio_output_device_override.has_value());
    EXPECT_TRUE(s.enable_retained_native_video_samples);
    EXPECT_TRUE(s.show_recorder_source_chips);
    EXPECT_TRUE(s.enable_screen_capture_refresh);
    EXPECT_EQ(s.countdown_sound, std::optional<CountdownSound>(CountdownSound::Sticks));
}

TEST(DefaultTree, NewProject)
{
    const Project p = new_project();
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.name, "");
    EXPECT_TRUE(p.scenes.empty() && p.sources.empty() && p.medias.empty() && p.advices.empty());
    const auto* gradient = std::get_if<BackgroundKind::Gradient>(&p.timeline.background.main_kind.value);
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->start, (RgbColor{117, 58, 136}));
    EXPECT_EQ(gradient->end, (RgbColor{204, 43, 90}));
    EXPECT_EQ(p.render_target.template_, std::optional<std::string>("youtube"));
    EXPECT_EQ(p.render_target.width, 1920);
    EXPECT_EQ(p.render_target.height, 1080);
    EXPECT_EQ(p.render_target, default_render_target());
    EXPECT_EQ(p.playback.time, 0.0);
    EXPECT_EQ(p.playback.duration, 0.0);
    EXPECT_EQ(p.playback.status, PlaybackStatus::Paused);
    EXPECT_FALSE(p.playback.video_metadata.has_value());
    EXPECT_EQ(p.active_tool, ActiveProjectTool::Script);
    EXPECT_FALSE(p.active_scene || p.active_edit_panel || p.take_preview_dialog || p.timeline_range ||
                 p.recovery_dialog || p.export_video_dialog || p.export_timeline_dialog ||
                 p.export_recordings_dialog);
    EXPECT_EQ(p.is_transcript_panel_active, std::optional<bool>(true));
    EXPECT_EQ(p.storage_status, ProjectStorageStatus::New);
    EXPECT_TRUE(p.timeline_selection.empty());
    EXPECT_EQ(p.timeline_tool, TimelineTool::Selection);
    EXPECT_FALSE(p.closing);
}

// The value-tree form of a snapshot lists the members of every object in
// byte order, the root's included.
TEST(DefaultTree, SnapshotValueTreeHasSortedRootKeys)
{
    Store store = default_store();
    store.root.projects.emplace("p", new_project());
    const std::string text = dravel_json::to_tree_text(store);
    auto parsed = dravel_json::parse(text, dravel_json::Road::Buffered);
    ASSERT_TRUE(parsed) << parsed.error().display();
    const dravel_json::Value* root = parsed->find("root");
    ASSERT_NE(root, nullptr);
    std::vector<std::string> keys;
    for (const auto& m : root->object()) keys.push_back(m.key);
    EXPECT_EQ(keys.size(), 15u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text.substr(0, 200);
    EXPECT_EQ(keys.front(), "account");

    auto back = dravel_json::from_text<Store>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->root, store.root);
}

TEST(DefaultTree, SnapshotIsIndependentOfItsSource)
{
    Store store = default_store();
    Store snapshot = store;
    snapshot.root.settings.loaded = true;
    snapshot.root.app.sources.emplace("x", Source{});
    EXPECT_FALSE(store.root.settings.loaded);
    EXPECT_TRUE(store.root.app.sources.empty());
}

} // namespace
} // namespace dravel_store
