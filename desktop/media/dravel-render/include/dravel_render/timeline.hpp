#pragma once

// The render timeline: everything the renderer draws and plays, per time
// range, as immutable records behind shared handles. Built once from a
// project (builder.hpp), never changed afterwards; an edit makes a new one.
// Times are f64 seconds on the project timeline; media_start_time is the
// media position at segment_start_time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_render::timeline {

using Path = std::filesystem::path;

enum class ContentKind : std::uint8_t { Camera, Screen, Microphone };
enum class NoiseCancellingMode : std::uint8_t { Auto, Speed, Quality };
enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };
enum class SidePosition : std::uint8_t { Before, After };

std::string_view name(ContentKind v);
std::string_view name(NoiseCancellingMode v);
std::string_view name(Corner v);
std::string_view name(SidePosition v);

struct Color {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct CustomLayoutSource {
    std::string id;
    float x_ratio = 0, y_ratio = 0, width_ratio = 0, height_ratio = 0, border_radius_ratio = 0;
    bool hide_on_cursor_overlap = false;
    bool lock_aspect_ratio = false;
};

namespace layout {
struct Custom {
    std::vector<CustomLayoutSource> sources;
};
struct CameraFullscreen {
    std::optional<std::string> layer;
};
struct ScreenFullscreen {
    std::optional<std::string> layer;
};
struct CornerOverlay {
    std::optional<std::string> main_layer;
    std::optional<std::string> overlay_layer;
    Corner corner = Corner::BottomRight;
};
struct Side {
    std::optional<std::string> main_layer;
    std::optional<std::string> side_layer;
    SidePosition side_position = SidePosition::After;
};
struct FloatingSide {
    std::optional<std::string> main_layer;
    std::optional<std::string> side_layer;
    SidePosition side_position = SidePosition::After;
};
} // namespace layout

// Variant number = index: Custom 0 ... FloatingSide 5.
using LayoutKind = std::variant<layout::Custom, layout::CameraFullscreen, layout::ScreenFullscreen,
                                layout::CornerOverlay, layout::Side, layout::FloatingSide>;

// The layer ids a layout uses, in its order (repeats kept), pointing into it.
std::vector<std::string_view> layer_ids(const LayoutKind& kind);

namespace video_kind {
struct Video {
    std::optional<Path> path;
    std::optional<Path> cursor_path;
    bool requires_synthetic_cursor = false;
    friend bool operator==(const Video&, const Video&) = default;
};
struct Image {
    std::optional<Path> path;
    friend bool operator==(const Image&, const Image&) = default;
};
} // namespace video_kind

// Equality compares paths component by component.
using VideoSegmentKind = std::variant<video_kind::Video, video_kind::Image>;

struct VideoSegment {
    VideoSegmentKind kind;
    double media_start_time = 0;
    double segment_start_time = 0;
    double segment_end_time = 0;
    bool mirrored = false;

    // Media position shown at render time t.
    double media_time_at(double t) const { return t - segment_start_time + media_start_time; }
};

struct AudioFilters {
    float volume = 0;  // decibels
    NoiseCancellingMode noise_cancelling_mode = NoiseCancellingMode::Auto;
    float noise_cancelling_strength = 0;
};

struct AudioSegment {
    std::optional<Path> path;
    double media_start_time = 0;
    double segment_start_time = 0;
    double segment_end_time = 0;
    AudioFilters filters;
};

struct LayoutSegment {
    std::optional<LayoutKind> kind;
    double segment_start_time = 0;
    double segment_end_time = 0;
    bool transition = true;
};

namespace background_kind {
struct Solid {
    Color color;
    friend bool operator==(const Solid&, const Solid&) = default;
};
struct Gradient {
    Color start, end;
    friend bool operator==(const Gradient&, const Gradient&) = default;
};
struct Image {
    std::optional<Path> path;
    friend bool operator==(const Image&, const Image&) = default;
};
} // namespace background_kind

using BackgroundSegmentKind = std::variant<background_kind::Solid, background_kind::Gradient, background_kind::Image>;

struct BackgroundSegment {
    BackgroundSegmentKind kind;
    double segment_start_time = 0;
    double segment_end_time = 0;
};

struct FocusPoint {
    float x_ratio = 0, y_ratio = 0;
};

struct ScreenZoomSegment {
    double segment_start_time = 0;
    double segment_end_time = 0;
    float zoom_factor = 1;
    std::optional<FocusPoint> manual_focus_point;
};

template <class T>
using Shared = std::shared_ptr<const T>;

struct LayoutLayer {
    std::vector<Shared<LayoutSegment>> segments;
};
struct BackgroundLayer {
    std::vector<Shared<BackgroundSegment>> segments;
};
struct ScreenZoomLayer {
    std::vector<Shared<ScreenZoomSegment>> segments;
};
struct VideoLayer {
    std::string id;
    std::vector<Shared<VideoSegment>> segments;
    std::optional<ContentKind> content_kind;
};
struct AudioLayer {
    std::string id;
    std::vector<Shared<AudioSegment>> segments;
};

class Timeline {
public:
    // Empty: no video or audio layers, the three single layers without segments.
    Timeline();

    Shared<LayoutLayer> layout;
    Shared<BackgroundLayer> background;
    std::vector<Shared<VideoLayer>> video;
    std::vector<Shared<AudioLayer>> audio;
    Shared<ScreenZoomLayer> screen_zoom;

    // First segment in list order with start <= t < end; NaN finds nothing.
    Shared<LayoutSegment> layout_at(double t) const;
    Shared<BackgroundSegment> background_at(double t) const;
    Shared<ScreenZoomSegment> screen_zoom_at(double t) const;

    // First video layer with this id, byte for byte.
    Shared<VideoLayer> video_layer(std::string_view id) const;
    // The layer's segment at t; an unknown id logs "Layer <id> not found".
    Shared<VideoSegment> video_segment_at(std::string_view id, double t) const;
    // The audio layer's segments that start before `to` and end after `from`,
    // walked in order until one starts at or after `to`.
    std::vector<Shared<AudioSegment>> audio_segments_in_range(std::string_view id, double from, double to) const;

    // The pretty two-space JSON description; fails with "path contains
    // invalid UTF-8 characters" for a path that is not UTF-8.
    dravel_error::Result<std::string> serialize() const;
};

// Debug texts: type, variant and field names with their values.
std::string debug_text(const LayoutKind& kind);
std::string debug_text(const CustomLayoutSource& source);
std::string debug_text(const VideoSegmentKind& kind);
std::string debug_text(const VideoSegment& segment);
// "None" or "Some(\"/a/b.png\")"
std::string debug_text(const std::optional<Path>& path);

} // namespace dravel_render::timeline
