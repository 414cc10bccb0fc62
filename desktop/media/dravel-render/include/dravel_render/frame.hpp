#pragma once

// The records the steps of one video frame share: the read-only context, the
// frame being built with its layers, cursor and background, the animated
// values that carry motion from frame to frame, and the per-frame summary.
// Geometry is f32, origin top left, y downward: boxes in output pixels of
// the render size, crops in pixels of a layer's picture.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <dravel_render/generated/metadata.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_sample/sample.hpp>

namespace dravel_render::video::pipeline {

namespace source {
class VideoSourceManager;
}

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One animated scalar; `value` is what is drawn, `initial` the start when
// there is no previous state, `velocity` present only after a spring step.
struct AnimatedValue {
    std::optional<float> velocity;
    float initial = 0;
    float value = 0;

    static AnimatedValue at(float target) { return {std::nullopt, target, target}; }
    void set(float target) { *this = at(target); }
};

struct AnimatedRect {
    AnimatedValue x, y, width, height;
    void set(const Rect& r)
    {
        x.set(r.x);
        y.set(r.y);
        width.set(r.width);
        height.set(r.height);
    }
    Rect values() const { return {x.value, y.value, width.value, height.value}; }
};

namespace transition {
struct Spring {
    float stiffness = 0, damping = 0, mass = 1;
};
struct Linear {
    float speed = 0;  // units per second
};
struct Immediate {};
} // namespace transition

using Transition = std::variant<transition::Spring, transition::Linear, transition::Immediate>;

using Point = std::pair<float, float>;

struct CursorInfo {
    std::optional<Point> focus;     // smoothed, 0.6 s ahead; the zoom focus
    std::optional<Point> position;  // raw, 0.06 s ahead; where the image goes
    bool clicking = false;
    std::uint8_t shape = 19;
};

enum class CursorImageKind : std::uint8_t { MacArrow = 0, MacIBeam = 1, MacPointingHand = 2 };
std::string_view name(CursorImageKind kind);

struct Layer {
    std::string id;
    dravel_sample::VideoSampleHandle sample;
    double loaded_at = 0;
    bool mirrored = false;
    std::optional<timeline::ContentKind> content_kind;
    bool synthetic_cursor = false;
    std::optional<CursorInfo> cursor_focus;
    AnimatedRect crop;
    AnimatedRect bounds;
    AnimatedValue border_radius;
    AnimatedValue opacity;
    Transition geometry_transition = transition::Spring{30.0f, 3.8f, 0.2f};
    Transition opacity_transition = transition::Linear{3.3333333f};
    Rect target_crop;
    Rect layout_bounds;
    Rect target_bounds;
    float layout_border_radius = 0;
    float target_border_radius = 0;
    float target_opacity = 1;
    bool hide_on_cursor_overlap = false;
    bool lock_aspect_ratio = false;
    std::optional<double> last_zoom_time;
};

struct FrameCursor {
    std::string layer;
    AnimatedValue x, y, width, height;
    AnimatedValue rotation;  // degrees
    AnimatedValue opacity = AnimatedValue::at(1.0f);
    Transition position_transition = transition::Spring{15.0f, 1.8f, 0.1f};
    Transition size_transition = transition::Spring{14.0f, 1.5f, 0.1f};
    Transition opacity_transition = transition::Linear{3.3333333f};
    Transition rotation_transition = transition::Spring{2.0f, 0.5f, 0.1f};
    dravel_sample::VideoSampleHandle image;
    CursorImageKind image_kind = CursorImageKind::MacArrow;
    std::optional<Point> position;
    bool clicking = false;
    Rect target;
    float target_rotation = 0;
    float target_opacity = 1;

    Rect box() const { return {x.value, y.value, width.value, height.value}; }
};

struct FrameBackground {
    timeline::BackgroundSegmentKind kind;
    dravel_sample::VideoSampleHandle sample;  // only for a loaded image
};

struct Frame {
    std::vector<Layer> layers;  // drawn in order, first at the bottom
    std::vector<FrameBackground> backgrounds;
    std::optional<FrameCursor> cursor;
    double time = 0;

    explicit Frame(double t = 0) : time(t) {}
    // The first layer with this id, or nullptr.
    const Layer* layer(std::string_view id) const;
    Layer* layer(std::string_view id);
};

struct PipelineContext {
    const timeline::Timeline* timeline = nullptr;
    source::VideoSourceManager* source_manager = nullptr;
    double frame_rate = 30;
    const Frame* previous_frame = nullptr;
    std::uint32_t width = 0, height = 0;
    float render_scale = 1;
    std::int32_t W = 0, H = 0;  // render size
    bool skip_transitions = false;
};

// Where each layer ended up (generated with its JSON form: metadata.schema).
using ::dravel_render::LayerBoundingBox;
using ::dravel_render::VideoMetadata;

// The summary of a drawn frame, by the layout's results.
VideoMetadata metadata_of(const Frame& frame, std::int32_t W, std::int32_t H);

} // namespace dravel_render::video::pipeline
