#include "dravel_store_persistence/mappings.hpp"

#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

namespace dravel_store_persistence::project::mappings {

namespace ds = dravel_store;

namespace {
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

template <class Out, class In, class Fn>
std::optional<Out> map_opt(const std::optional<In>& v, Fn fn)
{
    if (!v) return std::nullopt;
    return fn(*v);
}

constexpr std::string_view kTarget = "dravel_store_persistence::project::mappings";
} // namespace

PersistedRenderTarget to_persisted(const ds::RenderTarget& v) { return {v.template_, v.width, v.height}; }
ds::RenderTarget from_persisted(const PersistedRenderTarget& v) { return {v.template_, v.width, v.height}; }

PersistedRgbColor to_persisted(const ds::RgbColor& v) { return {v.r, v.g, v.b}; }
ds::RgbColor from_persisted(const PersistedRgbColor& v) { return {v.r, v.g, v.b}; }

PersistedBackgroundKind to_persisted(const ds::BackgroundKind& v)
{
    return std::visit(overloaded{
                          [](const ds::BackgroundKind::Solid& s) -> PersistedBackgroundKind {
                              return PersistedBackgroundKind::Solid{to_persisted(s.color)};
                          },
                          [](const ds::BackgroundKind::Gradient& g) -> PersistedBackgroundKind {
                              return PersistedBackgroundKind::Gradient{to_persisted(g.start), to_persisted(g.end)};
                          },
                      },
                      v.value);
}

ds::BackgroundKind from_persisted(const PersistedBackgroundKind& v)
{
    return std::visit(overloaded{
                          [](const PersistedBackgroundKind::Solid& s) -> ds::BackgroundKind {
                              return ds::BackgroundKind::Solid{from_persisted(s.color)};
                          },
                          [](const PersistedBackgroundKind::Gradient& g) -> ds::BackgroundKind {
                              return ds::BackgroundKind::Gradient{from_persisted(g.start), from_persisted(g.end)};
                          },
                      },
                      v.value);
}

PersistedProjectBackground to_persisted(const ds::ProjectBackground& v) { return {to_persisted(v.main_kind)}; }
ds::ProjectBackground from_persisted(const PersistedProjectBackground& v) { return {from_persisted(v.main_kind)}; }

PersistedSourceKind to_persisted(const ds::SourceKind& v)
{
    return std::visit(overloaded{
                          [](const ds::SourceKind::Camera&) -> PersistedSourceKind { return PersistedSourceKind::Camera{}; },
                          [](const ds::SourceKind::Microphone&) -> PersistedSourceKind {
                              return PersistedSourceKind::Microphone{};
                          },
                          [](const ds::SourceKind::Screen& s) -> PersistedSourceKind {
                              return PersistedSourceKind::Screen{s.is_window};
                          },
                      },
                      v.value);
}

ds::SourceKind from_persisted(const PersistedSourceKind& v)
{
    return std::visit(overloaded{
                          [](const PersistedSourceKind::Camera&) -> ds::SourceKind { return ds::SourceKind::Camera{}; },
                          [](const PersistedSourceKind::Microphone&) -> ds::SourceKind {
                              return ds::SourceKind::Microphone{};
                          },
                          [](const PersistedSourceKind::Screen& s) -> ds::SourceKind {
                              return ds::SourceKind::Screen{s.is_window};
                          },
                      },
                      v.value);
}

PersistedSourceConfiguration to_persisted(const ds::SourceConfiguration& v)
{
    return std::visit(
        overloaded{
            [](const ds::SourceConfiguration::Camera& c) -> PersistedSourceConfiguration {
                return PersistedSourceConfiguration::Camera{c.width, c.height, c.framerate};
            },
            [](const ds::SourceConfiguration::Screen& s) -> PersistedSourceConfiguration {
                return PersistedSourceConfiguration::Screen{map_opt<PersistedScreenRegion>(
                    s.region, [](const ds::ScreenRegion& r) { return PersistedScreenRegion{r.x, r.y, r.width, r.height}; })};
            },
        },
        v.value);
}

ds::SourceConfiguration source_configuration_from_persisted(const PersistedSourceConfiguration& v)
{
    return std::visit(
        overloaded{
            [](const PersistedSourceConfiguration::Camera& c) -> ds::SourceConfiguration {
                return ds::SourceConfiguration::Camera{c.width, c.height, c.framerate};
            },
            [](const PersistedSourceConfiguration::Screen& s) -> ds::SourceConfiguration {
                return ds::SourceConfiguration::Screen{map_opt<ds::ScreenRegion>(
                    s.region, [](const PersistedScreenRegion& r) { return ds::ScreenRegion{r.x, r.y, r.width, r.height}; })};
            },
        },
        v.value);
}

PersistedLatestProjectSourceConfig to_persisted(const ds::LatestProjectSourceConfig& v)
{
    return {to_persisted(v.project_source_kind), v.preferred_source_affinities};
}

ds::LatestProjectSourceConfig from_persisted(const PersistedLatestProjectSourceConfig& v)
{
    return {from_persisted(v.project_source_kind), v.preferred_source_affinities};
}

PersistedMediaKind to_persisted(ds::MediaKind v)
{
    return v == ds::MediaKind::Video ? PersistedMediaKind::Video : PersistedMediaKind::Audio;
}
ds::MediaKind from_persisted(PersistedMediaKind v)
{
    return v == PersistedMediaKind::Video ? ds::MediaKind::Video : ds::MediaKind::Audio;
}

PersistedMediaStatus to_persisted(const ds::MediaStatus& v)
{
    return std::visit(overloaded{
                          [](const ds::MediaStatus::Recording&) -> PersistedMediaStatus {
                              return PersistedMediaStatus::Recording{};
                          },
                          [](const ds::MediaStatus::Ready&) -> PersistedMediaStatus { return PersistedMediaStatus::Ready{}; },
                          [](const ds::MediaStatus::Recovering& r) -> PersistedMediaStatus {
                              return PersistedMediaStatus::Recovering{r.progress};
                          },
                          [](const ds::MediaStatus::Error& e) -> PersistedMediaStatus {
                              return PersistedMediaStatus::Error{e.error};
                          },
                      },
                      v.value);
}

ds::MediaStatus from_persisted(const PersistedMediaStatus& v)
{
    return std::visit(overloaded{
                          [](const PersistedMediaStatus::Recording&) -> ds::MediaStatus { return ds::MediaStatus::Recording{}; },
                          [](const PersistedMediaStatus::Ready&) -> ds::MediaStatus { return ds::MediaStatus::Ready{}; },
                          [](const PersistedMediaStatus::Recovering& r) -> ds::MediaStatus {
                              return ds::MediaStatus::Recovering{r.progress};
                          },
                          [](const PersistedMediaStatus::Error& e) -> ds::MediaStatus { return ds::MediaStatus::Error{e.error}; },
                      },
                      v.value);
}

PersistedTranscriptionStatus to_persisted(const ds::TranscriptionStatus& v)
{
    return std::visit(
        overloaded{
            [](const ds::TranscriptionStatus::Pending& p) -> PersistedTranscriptionStatus {
                return PersistedTranscriptionStatus::Pending{p.progress};
            },
            [](const ds::TranscriptionStatus::Success& s) -> PersistedTranscriptionStatus {
                PersistedTranscription t;
                for (const auto& seg : s.transcription.segments) {
                    PersistedTranscriptionSegment ps;
                    for (const auto& tok : seg.tokens) ps.tokens.push_back({tok.text, tok.start, tok.end});
                    t.segments.push_back(std::move(ps));
                }
                return PersistedTranscriptionStatus::Success{std::move(t)};
            },
            [](const ds::TranscriptionStatus::Failed& f) -> PersistedTranscriptionStatus {
                return PersistedTranscriptionStatus::Failed{f.error};
            },
            [](const ds::TranscriptionStatus::Cancelled&) -> PersistedTranscriptionStatus {
                return PersistedTranscriptionStatus::Cancelled{};
            },
        },
        v.value);
}

ds::TranscriptionStatus transcription_status_from_persisted(const PersistedTranscriptionStatus& v)
{
    return std::visit(
        overloaded{
            [](const PersistedTranscriptionStatus::Pending& p) -> ds::TranscriptionStatus {
                return ds::TranscriptionStatus::Pending{p.progress};
            },
            [](const PersistedTranscriptionStatus::Success& s) -> ds::TranscriptionStatus {
                ds::Transcription t;
                for (const auto& seg : s.transcription.segments) {
                    ds::TranscriptionSegment ts;
                    for (const auto& tok : seg.tokens) ts.tokens.push_back({tok.text, tok.start, tok.end});
                    t.segments.push_back(std::move(ts));
                }
                return ds::TranscriptionStatus::Success{std::move(t)};
            },
            [](const PersistedTranscriptionStatus::Failed& f) -> ds::TranscriptionStatus {
                return ds::TranscriptionStatus::Failed{f.error};
            },
            [](const PersistedTranscriptionStatus::Cancelled&) -> ds::TranscriptionStatus {
                return ds::TranscriptionStatus::Cancelled{};
            },
        },
        v.value);
}

namespace {
std::optional<PersistedVideoContentKind> to_persisted(const std::optional<ds::VideoContentKind>& v)
{
    if (!v) return std::nullopt;
    return *v == ds::VideoContentKind::Camera ? PersistedVideoContentKind::Camera : PersistedVideoContentKind::Screen;
}
std::optional<ds::VideoContentKind> from_persisted(const std::optional<PersistedVideoContentKind>& v)
{
    if (!v) return std::nullopt;
    return *v == PersistedVideoContentKind::Camera ? ds::VideoContentKind::Camera : ds::VideoContentKind::Screen;
}
std::optional<PersistedLayoutSource> to_persisted(const std::optional<ds::LayoutSource>& v)
{
    if (!v) return std::nullopt;
    return PersistedLayoutSource{to_persisted(v->content_kind), v->layer_index};
}
std::optional<ds::LayoutSource> from_persisted(const std::optional<PersistedLayoutSource>& v)
{
    if (!v) return std::nullopt;
    return ds::LayoutSource{from_persisted(v->content_kind), v->layer_index};
}
PersistedNoiseCancellingMode to_persisted(ds::NoiseCancellingMode m)
{
    switch (m) {
    case ds::NoiseCancellingMode::Auto: return PersistedNoiseCancellingMode::Auto;
    case ds::NoiseCancellingMode::Speed: return PersistedNoiseCancellingMode::Speed;
    case ds::NoiseCancellingMode::Quality: break;
    }
    return PersistedNoiseCancellingMode::Quality;
}
ds::NoiseCancellingMode from_persisted(PersistedNoiseCancellingMode m)
{
    switch (m) {
    case PersistedNoiseCancellingMode::Auto: return ds::NoiseCancellingMode::Auto;
    case PersistedNoiseCancellingMode::Speed: return ds::NoiseCancellingMode::Speed;
    case PersistedNoiseCancellingMode::Quality: break;
    }
    return ds::NoiseCancellingMode::Quality;
}
PersistedScreenZoom to_persisted(const ds::ScreenZoom& z)
{
    PersistedScreenZoom out;  // its "kind" member holds "PersistedScreenZoom"
    out.zoom_factor = z.zoom_factor;
    if (z.focus_point) {
        out.focus_point = std::visit(
            overloaded{
                [](const ds::ScreenZoomFocusPoint::Cursor&) -> PersistedScreenZoomFocusPoint {
                    return PersistedScreenZoomFocusPoint::Cursor{};
                },
                [](const ds::ScreenZoomFocusPoint::Position& p) -> PersistedScreenZoomFocusPoint {
                    return PersistedScreenZoomFocusPoint::Position{p.x_ratio, p.y_ratio};
                },
            },
            z.focus_point->value);
    }
    return out;
}
ds::ScreenZoom from_persisted(const PersistedScreenZoom& z)
{
    ds::ScreenZoom out;
    out.zoom_factor = z.zoom_factor;
    if (z.focus_point) {
        out.focus_point = std::visit(
            overloaded{
                [](const PersistedScreenZoomFocusPoint::Cursor&) -> ds::ScreenZoomFocusPoint {
                    return ds::ScreenZoomFocusPoint::Cursor{};
                },
                [](const PersistedScreenZoomFocusPoint::Position& p) -> ds::ScreenZoomFocusPoint {
                    return ds::ScreenZoomFocusPoint::Position{p.x_ratio, p.y_ratio};
                },
            },
            z.focus_point->value);
    }
    return out;
}
} // namespace

dravel_store::CustomLayoutSource custom_layout_source_from_persisted(const PersistedCustomLayoutSource& v)
{
    ds::CustomLayoutSource out;
    out.id = v.id;
    out.hide_on_cursor_overlap = v.hide_on_cursor_overlap;
    out.lock_aspect_ratio = v.lock_aspect_ratio;
    if (v.x_ratio) {
        out.x_ratio = *v.x_ratio;
        out.y_ratio = v.y_ratio.value_or(0.1);
        out.width_ratio = v.width_ratio.value_or(0.8);
        out.height_ratio = v.height_ratio.value_or(0.8);
        out.border_radius_ratio = v.border_radius_ratio.value_or(0.0);
    } else if (v.x) {
        out.x_ratio = static_cast<double>(*v.x) / 1920.0;
        out.y_ratio = v.y ? static_cast<double>(*v.y) / 1080.0 : 0.0;
        out.width_ratio = static_cast<double>(v.width.value_or(1000)) / 1920.0;
        out.height_ratio = static_cast<double>(v.height.value_or(1000)) / 1080.0;
        out.border_radius_ratio = v.border_radius ? static_cast<double>(*v.border_radius) / 1080.0 : 0.0;
        auto num = [](double d) {
            // Shortest decimal form, as the log shows numbers.
            std::string s = dravel_json::float_text(d);
            if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
            return s;
        };
        DRAVEL_WARN(kTarget,
                    "Using legacy properties for custom layout source {}, x_ratio: {}, y_ratio: {}, width_ratio: {}, "
                    "height_ratio: {}, border_radius_ratio: {}",
                    v.id, num(out.x_ratio), num(out.y_ratio), num(out.width_ratio), num(out.height_ratio),
                    num(out.border_radius_ratio));
    } else {
        out.x_ratio = 0.1;
        out.y_ratio = 0.1;
        out.width_ratio = 0.8;
        out.height_ratio = 0.8;
        out.border_radius_ratio = 0.0;
        DRAVEL_WARN(kTarget, "No new or legacy properties found for custom layout source, using defaults");
    }
    return out;
}

PersistedLayoutKind to_persisted(const ds::LayoutKind& v)
{
    return std::visit(
        overloaded{
            [](const ds::LayoutKind::CameraFullscreen& k) -> PersistedLayoutKind {
                PersistedLayoutKind::CameraFullscreen out;
                out.camera_source = to_persisted(k.camera_source);
                return out;
            },
            [](const ds::LayoutKind::ScreenFullscreen& k) -> PersistedLayoutKind {
                PersistedLayoutKind::ScreenFullscreen out;
                out.screen_source = to_persisted(k.screen_source);
                return out;
            },
            [](const ds::LayoutKind::ScreenWithCameraCorner& k) -> PersistedLayoutKind {
                PersistedLayoutKind::ScreenWithCameraCorner out;
                out.screen_source = to_persisted(k.screen_source);
                out.camera_source = to_persisted(k.camera_source);
                return out;
            },
            [](const ds::LayoutKind::ScreenWithCameraSide& k) -> PersistedLayoutKind {
                PersistedLayoutKind::ScreenWithCameraSide out;
                out.screen_source = to_persisted(k.screen_source);
                out.camera_source = to_persisted(k.camera_source);
                return out;
            },
            [](const ds::LayoutKind::Custom& k) -> PersistedLayoutKind {
                PersistedLayoutKind::Custom out;
                for (const auto& s : k.sources) {
                    PersistedCustomLayoutSource p;
                    p.id = s.id;
                    p.hide_on_cursor_overlap = s.hide_on_cursor_overlap;
                    p.lock_aspect_ratio = s.lock_aspect_ratio;
                    p.x_ratio = s.x_ratio;
                    p.y_ratio = s.y_ratio;
                    p.width_ratio = s.width_ratio;
                    p.height_ratio = s.height_ratio;
                    p.border_radius_ratio = s.border_radius_ratio;
                    out.sources.push_back(std::move(p));
                }
                return out;
            },
        },
        v.value);
}

ds::LayoutKind from_persisted(const PersistedLayoutKind& v)
{
    return std::visit(
        overloaded{
            [](const PersistedLayoutKind::CameraFullscreen& k) -> ds::LayoutKind {
                return ds::LayoutKind::CameraFullscreen{from_persisted(k.camera_source)};
            },
            [](const PersistedLayoutKind::ScreenFullscreen& k) -> ds::LayoutKind {
                return ds::LayoutKind::ScreenFullscreen{from_persisted(k.screen_source)};
            },
            [](const PersistedLayoutKind::ScreenWithCameraCorner& k) -> ds::LayoutKind {
                return ds::LayoutKind::ScreenWithCameraCorner{from_persisted(k.screen_source),
                                                              from_persisted(k.camera_source)};
            },
            [](const PersistedLayoutKind::ScreenWithCameraSide& k) -> ds::LayoutKind {
                return ds::LayoutKind::ScreenWithCameraSide{from_persisted(k.screen_source),
                                                            from_persisted(k.camera_source)};
            },
            [](const PersistedLayoutKind::Custom& k) -> ds::LayoutKind {
                ds::LayoutKind::Custom out;
                for (const auto& s : k.sources) out.sources.push_back(custom_layout_source_from_persisted(s));
                return out;
            },
        },
        v.value);
}

PersistedSceneTimelineSegmentKind to_persisted(const ds::SceneTimelineSegmentKind& v)
{
    return std::visit(
        overloaded{
            [](const ds::SceneTimelineSegmentKind::VideoClip& c) -> PersistedSceneTimelineSegmentKind {
                return PersistedSceneTimelineSegmentKind::VideoClip{c.scene_id,          c.take_id,
                                                                    c.clip_id,           c.clip_start,
                                                                    c.collapse_group_id, to_persisted(c.content_kind),
                                                                    c.mirrored};
            },
            [](const ds::SceneTimelineSegmentKind::AudioClip& c) -> PersistedSceneTimelineSegmentKind {
                PersistedSceneTimelineSegmentKind::AudioClip out;
                out.scene_id = c.scene_id;
                out.take_id = c.take_id;
                out.clip_id = c.clip_id;
                out.clip_start = c.clip_start;
                out.volume_filter = c.volume_filter;
                out.noise_cancelling_filter = c.noise_cancelling_filter;
                if (c.noise_cancelling_mode) out.noise_cancelling_mode = to_persisted(*c.noise_cancelling_mode);
                out.collapse_group_id = c.collapse_group_id;
                if (c.content_kind) out.content_kind = PersistedAudioContentKind::Microphone;
                return out;
            },
            [](const ds::SceneTimelineSegmentKind::Layout& l) -> PersistedSceneTimelineSegmentKind {
                PersistedSceneTimelineSegmentKind::Layout out;
                if (l.layout_kind) out.layout_kind = to_persisted(*l.layout_kind);
                return out;
            },
            [](const ds::SceneTimelineSegmentKind::ScreenZoom& z) -> PersistedSceneTimelineSegmentKind {
                PersistedSceneTimelineSegmentKind::ScreenZoom out;
                if (z.screen_zoom) out.screen_zoom = to_persisted(*z.screen_zoom);
                return out;
            },
        },
        v.value);
}

ds::SceneTimelineSegmentKind segment_kind_from_persisted(const PersistedSceneTimelineSegmentKind& v)
{
    return std::visit(
        overloaded{
            [](const PersistedSceneTimelineSegmentKind::VideoClip& c) -> ds::SceneTimelineSegmentKind {
                ds::SceneTimelineSegmentKind::VideoClip out;
                out.scene_id = c.scene_id;
                out.take_id = c.take_id;
                out.clip_id = c.clip_id;
                out.clip_start = c.clip_start;
                out.collapse_group_id = c.collapse_group_id;
                out.content_kind = from_persisted(c.content_kind);
                out.mirrored = c.mirrored;
                return out;
            },
            [](const PersistedSceneTimelineSegmentKind::AudioClip& c) -> ds::SceneTimelineSegmentKind {
                ds::SceneTimelineSegmentKind::AudioClip out;
                out.scene_id = c.scene_id;
                out.take_id = c.take_id;
                out.clip_id = c.clip_id;
                out.clip_start = c.clip_start;
                out.collapse_group_id = c.collapse_group_id;
                out.volume_filter = c.volume_filter;
                out.noise_cancelling_filter = c.noise_cancelling_filter;
                if (c.noise_cancelling_mode) out.noise_cancelling_mode = from_persisted(*c.noise_cancelling_mode);
                if (c.content_kind) out.content_kind = ds::AudioContentKind::Microphone;
                return out;
            },
            [](const PersistedSceneTimelineSegmentKind::Layout& l) -> ds::SceneTimelineSegmentKind {
                ds::SceneTimelineSegmentKind::Layout out;
                if (l.layout_kind) out.layout_kind = from_persisted(*l.layout_kind);
                return out;
            },
            [](const PersistedSceneTimelineSegmentKind::ScreenZoom& z) -> ds::SceneTimelineSegmentKind {
                ds::SceneTimelineSegmentKind::ScreenZoom out;
                if (z.screen_zoom) out.screen_zoom = from_persisted(*z.screen_zoom);
                return out;
            },
        },
        v.value);
}

PersistedPlaybackQuality to_persisted(ds::PlaybackQuality v)
{
    return static_cast<PersistedPlaybackQuality>(static_cast<std::uint8_t>(v));
}
ds::PlaybackQuality from_persisted(PersistedPlaybackQuality v)
{
    return static_cast<ds::PlaybackQuality>(static_cast<std::uint8_t>(v));
}

PersistedVideoEncoderKind to_persisted(ds::VideoEncoderKind v)
{
    return v == ds::VideoEncoderKind::HardwareLegacy ? PersistedVideoEncoderKind::HardwareLegacy
                                                     : PersistedVideoEncoderKind::Hardware;
}
ds::VideoEncoderKind from_persisted(PersistedVideoEncoderKind v)
{
    return v == PersistedVideoEncoderKind::HardwareLegacy ? ds::VideoEncoderKind::HardwareLegacy
                                                          : ds::VideoEncoderKind::Hardware;
}

PersistedCountdownSound to_persisted(ds::CountdownSound v)
{
    return v == ds::CountdownSound::Beep ? PersistedCountdownSound::Beep : PersistedCountdownSound::Sticks;
}
ds::CountdownSound from_persisted(PersistedCountdownSound v)
{
    return v == PersistedCountdownSound::Beep ? ds::CountdownSound::Beep : ds::CountdownSound::Sticks;
}

} // namespace dravel_store_persistence::project::mappings
