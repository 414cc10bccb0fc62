#include "dravel_store/commands.hpp"

namespace dravel_store::store {

namespace {

template <class K>
const K* as(const GenericCommand& command)
{
    return command.kind.get_if<K>();
}

} // namespace

dravel_error::Result<std::vector<GenericPatch>> reduce_command(const Store& store, const GenericCommand& command)
{
    std::vector<GenericPatch> patches;
    auto done = reduce_command_kind(store.root, command, patches);
    if (!done) return dravel_error::fail(std::move(done.error()));
    return patches;
}

dravel_error::Result<void> reduce_command_kind(const Root& root, const GenericCommand& command,
                                               std::vector<GenericPatch>& patches)
{
    using K = CommandKind;
    RootPatchBuilder builder(root);
    bool handled = true;
    if (const auto* c = as<K::LogsDialogOpen>(command)) {
        builder.set_logs_dialog(LogsDialog{c->session_id});
    } else if (as<K::LogsDialogClose>(command)) {
        builder.set_logs_dialog(std::nullopt);
    } else if (const auto* c = as<K::ProjectLoadingSessionCreate>(command)) {
        builder.insert_project_loading_sessions(c->session.id, c->session);
    } else if (as<K::ProjectLoadingSessionClose>(command)) {
        const auto* scope = command.scope ? std::get_if<ProjectLoadingSessionScope>(&command.scope->value) : nullptr;
        if (!scope) return dravel_error::fail("Expected a project loading session scope");
        builder.remove_project_loading_sessions(scope->project_loading_session_id);
    } else if (as<K::ProjectClose>(command)) {
        const auto* scope = command.scope ? std::get_if<ProjectScope>(&command.scope->value) : nullptr;
        if (!scope) return dravel_error::fail("Expected a project scope");
        builder.remove_projects(scope->project_id);
    } else if (const auto* c = as<K::ProjectCreate>(command)) {
        builder.insert_projects(c->project.id, c->project);
    } else if (const auto* c = as<K::RunningTaskCreate>(command)) {
        builder.insert_running_tasks(c->task.id, c->task);
    } else if (const auto* c = as<K::RunningTaskRemove>(command)) {
        builder.remove_running_tasks(c->id);
    } else if (const auto* c = as<K::DiskStatsUpdate>(command)) {
        builder.set_disk_stats(c->disk_stats);
    } else if (const auto* c = as<K::AccountUpdate>(command)) {
        builder.set_account(c->account);
    } else if (const auto* c = as<K::RenameProjectDialogOpen>(command)) {
        builder.set_rename_project_dialog(c->dialog);
    } else if (as<K::RenameProjectDialogClose>(command)) {
        builder.set_rename_project_dialog(std::nullopt);
    } else if (const auto* c = as<K::SettingsUpdate>(command)) {
        builder.set_settings(c->settings);
    } else {
        handled = false;
    }
    if (handled) builder.commit(patches);
    return reduce_root_command(root, command, patches);
}

dravel_error::Result<void> reduce_root_command(const Root& root, const GenericCommand& command,
                                               std::vector<GenericPatch>& patches)
{
    reduce_recorder_fields_command(command, patches);
    reduce_settings_fields_command(root.settings, command, patches);
    return {};
}

void reduce_recorder_fields_command(const GenericCommand& command, std::vector<GenericPatch>& patches)
{
    using K = CommandKind;
    // The builder reads nothing of the recorder: every row only sets a field.
    static const Recorder unused_target{};
    RecorderPatchBuilder builder(unused_target);
    if (const auto* c = as<K::RecorderCountdownUpdate>(command))
        builder.set_countdown(c->countdown);
    else if (const auto* c = as<K::RecorderMainPreviewSourceUpdate>(command))
        builder.set_main_preview_source(c->source);
    else if (const auto* c = as<K::RecorderActiveTargetUpdate>(command))
        builder.set_active_target(c->target);
    else if (const auto* c = as<K::RecorderActiveTakeUpdate>(command))
        builder.set_active_take(c->take);
    else if (const auto* c = as<K::RecorderStatusUpdate>(command))
        builder.set_status(c->status);
    else
        return;
    builder.commit(patches);
}

void reduce_settings_fields_command(const Settings& settings, const GenericCommand& command,
                                    std::vector<GenericPatch>& patches)
{
    using K = CommandKind;
    SettingsPatchBuilder builder(settings);
    if (as<K::SettingsShowTimelineDiagnosticsToggle>(command))
        builder.set_show_timeline_diagnostics(!settings.show_timeline_diagnostics);
    else if (const auto* c = as<K::SettingsUseSourceTimestampsSynchronizationUpdate>(command))
        builder.set_use_source_timestamps_synchronization(c->use_source_timestamps_synchronization);
    else if (const auto* c = as<K::SettingsPlaybackQualityUpdate>(command))
        builder.set_playback_quality(c->playback_quality);
    else if (const auto* c = as<K::SettingsTeleprompterTransparencyUpdate>(command))
        builder.set_teleprompter_transparency(c->teleprompter_transparency);
    else if (const auto* c = as<K::SettingsPreferredVideoEncoderUpdate>(command))
        builder.set_preferred_video_encoder(c->preferred_video_encoder);
    else if (const auto* c = as<K::SettingsPreserveOriginalCursorUpdate>(command))
        builder.set_preserve_original_cursor(c->preserve_original_cursor);
    else if (const auto* c = as<K::SettingsShowScreenCaptureOverlayUpdate>(command))
        builder.set_show_screen_capture_overlay(c->show_screen_capture_overlay);
    else if (const auto* c = as<K::SettingsExportVideoResolutionMultiplierUpdate>(command))
        builder.set_export_video_resolution_multiplier(c->export_video_resolution_multiplier);
    else if (const auto* c = as<K::SettingsExportVideoFpsUpdate>(command))
        builder.set_export_video_fps(c->export_video_fps);
    else if (const auto* c = as<K::SettingsMirrorCameraRecordingUpdate>(command))
        builder.set_mirror_camera_recording(c->mirror_camera_recording);
    else if (const auto* c = as<K::SettingsAudioOutputDeviceOverrideUpdate>(command))
        builder.set_audio_output_device_override(c->audio_output_device_override);
    else if (const auto* c = as<K::SettingsEnableRetainedNativeVideoSamplesUpdate>(command))
        builder.set_enable_retained_native_video_samples(c->enable_retained_native_video_samples);
    else if (const auto* c = as<K::SettingsShowRecorderSourceChipsUpdate>(command))
        builder.set_show_recorder_source_chips(c->show_recorder_source_chips);
    else if (const auto* c = as<K::SettingsEnableScreenCaptureRefreshUpdate>(command))
        builder.set_enable_screen_capture_refresh(c->enable_screen_capture_refresh);
    else if (const auto* c = as<K::SettingsCountdownSoundUpdate>(command))
        builder.set_countdown_sound(c->countdown_sound);
    else
        return;
    builder.commit(patches);
}

} // namespace dravel_store::store
