#include "dravel_store/store.hpp"

// Generated records start with every number zero, every text, list and map
// empty, every optional absent and every enum at its first variant; only the
// values that differ from that are set here.

namespace dravel_store {

RenderTarget default_render_target()
{
    RenderTarget target;
    target.template_ = "youtube";
    target.width = 1920;
    target.height = 1080;
    return target;
}

Project new_project()
{
    Project project;
    project.timeline.background.main_kind =
        BackgroundKind::Gradient{RgbColor{117, 58, 136}, RgbColor{204, 43, 90}};
    project.render_target = default_render_target();
    project.playback.status = PlaybackStatus::Paused;
    project.active_tool = ActiveProjectTool::Script;
    project.is_transcript_panel_active = true;
    project.storage_status = ProjectStorageStatus::New;
    project.timeline_tool = TimelineTool::Selection;
    return project;
}

Settings default_settings()
{
    Settings settings;
    settings.use_source_timestamps_synchronization = true;
    settings.playback_quality = PlaybackQuality::Fast;
    settings.preferred_video_encoder = VideoEncoderKind::HardwareLegacy;
    settings.show_screen_capture_overlay = true;
    settings.mirror_camera_recording = true;
    settings.enable_retained_native_video_samples = true;
    settings.show_recorder_source_chips = true;
    settings.enable_screen_capture_refresh = true;
    settings.countdown_sound = CountdownSound::Sticks;
    return settings;
}

Root default_root()
{
    Root root;
    root.app.active_screen = ActiveScreen::NewProject{};
    root.app.recent_projects.status = RecentProjectsStatus::Loading{};
    root.recorder.status = RecorderStatus::Initializing{};
    root.teleprompter.font_size = 16.0;
    root.player.status = PlayerStatus::Idle;
    root.settings = default_settings();
    root.account.status = AccountStatus::LoggedOut;
    return root;
}

Store default_store()
{
    Store store;
    store.root = default_root();
    store.patch_sequence = 0;
    return store;
}

} // namespace dravel_store
