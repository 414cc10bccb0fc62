#include "dravel_store_persistence/settings.hpp"

#include <dravel_store/store.hpp>

#include "dravel_store_persistence/mappings.hpp"
#include "kv.hpp"

namespace dravel_store_persistence::settings {

namespace ds = dravel_store;
namespace m = project::mappings;
using dravel_error::Unexpected;
constexpr std::string_view kTable = "settings";

ds::Settings defaults() { return ds::default_settings(); }

namespace {
// Reads one key into `field` when its row exists.
template <class T, class Field, class Map>
dravel_error::Result<void> read(kv::Transaction& tx, std::string_view key, Field& field, Map map)
{
    auto v = kv::get<T>(tx, kTable, key);
    if (!v) return Unexpected(v.error());
    if (*v) map(field, std::move(**v));
    return {};
}
auto assign = [](auto& field, auto value) { field = std::move(value); };
} // namespace

dravel_error::Result<ds::Settings> load(const dravel_sqlite_manager::manager::SqliteManager& db)
{
    auto tx = db.acquire();
    if (!tx) return Unexpected(tx.error());
    ds::Settings s = defaults();
    // Reads stop at the first error.
    dravel_error::Result<void> r;
    auto step = [&](auto type, std::string_view key, auto& field, auto map) {
        if (r) r = read<typename decltype(type)::type>(*tx, key, field, map);
    };
    using std::type_identity;
    step(type_identity<bool>{}, "show_timeline_diagnostics", s.show_timeline_diagnostics, assign);
    step(type_identity<bool>{}, "use_source_timestamps_synchronization", s.use_source_timestamps_synchronization, assign);
    step(type_identity<PersistedPlaybackQuality>{}, "playback_quality", s.playback_quality,
                                        [](auto& f, PersistedPlaybackQuality v) { f = m::from_persisted(v); });
    step(type_identity<std::optional<double>>{}, "teleprompter_transparency", s.teleprompter_transparency, assign);
    step(type_identity<std::optional<PersistedVideoEncoderKind>>{}, "preferred_video_encoder", s.preferred_video_encoder,
        // A null encoder reads like a missing row: the default stays.
        [](auto& f, std::optional<PersistedVideoEncoderKind> v) {
            if (v) f = m::from_persisted(*v);
        });
    step(type_identity<bool>{}, "preserve_original_cursor", s.preserve_original_cursor, assign);
    step(type_identity<bool>{}, "show_screen_capture_overlay", s.show_screen_capture_overlay, assign);
    step(type_identity<std::optional<double>>{}, "export_video_resolution_multiplier", s.export_video_resolution_multiplier,
                                     assign);
    step(type_identity<std::optional<std::int32_t>>{}, "export_video_fps", s.export_video_fps, assign);
    step(type_identity<bool>{}, "mirror_camera_recording", s.mirror_camera_recording, assign);
    step(type_identity<std::optional<std::string>>{}, "audio_output_device_override", s.audio_output_device_override, assign);
    step(type_identity<bool>{}, "enable_retained_native_video_samples", s.enable_retained_native_video_samples, assign);
    step(type_identity<bool>{}, "show_recorder_source_chips", s.show_recorder_source_chips, assign);
    step(type_identity<bool>{}, "enable_screen_capture_refresh", s.enable_screen_capture_refresh, assign);
    step(type_identity<std::optional<PersistedCountdownSound>>{}, "countdown_sound", s.countdown_sound, [](auto& f, std::optional<PersistedCountdownSound> v) {
            f = v ? std::optional<ds::CountdownSound>(m::from_persisted(*v)) : std::nullopt;
        });
    if (!r) return Unexpected(r.error());
    s.loaded = true;
    return s;
}

dravel_error::Result<void> save(const dravel_sqlite_manager::manager::SqliteManager& db, const ds::Settings& s)
{
    auto tx = db.acquire();
    if (!tx) return Unexpected(tx.error());
    auto& t = *tx;
    std::optional<PersistedVideoEncoderKind> encoder = m::to_persisted(s.preferred_video_encoder);
    std::optional<PersistedCountdownSound> sound;
    if (s.countdown_sound) sound = m::to_persisted(*s.countdown_sound);
    // One transaction: a failure part-way leaves the previous rows, never a mixture.
    dravel_error::Result<void> r = t->execute("DELETE FROM settings");
    auto put = [&](std::string_view key, const auto& value) {
        if (r) r = kv::set(t, kTable, key, value);
    };
    put("show_timeline_diagnostics", s.show_timeline_diagnostics);
    put("use_source_timestamps_synchronization", s.use_source_timestamps_synchronization);
    put("playback_quality", m::to_persisted(s.playback_quality));
    put("teleprompter_transparency", s.teleprompter_transparency);
    put("preferred_video_encoder", encoder);
    put("preserve_original_cursor", s.preserve_original_cursor);
    put("show_screen_capture_overlay", s.show_screen_capture_overlay);
    put("export_video_resolution_multiplier", s.export_video_resolution_multiplier);
    put("export_video_fps", s.export_video_fps);
    put("mirror_camera_recording", s.mirror_camera_recording);
    put("audio_output_device_override", s.audio_output_device_override);
    put("enable_retained_native_video_samples", s.enable_retained_native_video_samples);
    put("show_recorder_source_chips", s.show_recorder_source_chips);
    put("enable_screen_capture_refresh", s.enable_screen_capture_refresh);
    put("countdown_sound", sound);
    if (!r) return r;
    return t.commit();
}

} // namespace dravel_store_persistence::settings
