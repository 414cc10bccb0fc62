#include <dravel_render/timeline.hpp>

#include <cmath>

#include <dravel_error/utf8.hpp>
#include <dravel_json/errors.hpp>
#include <dravel_json/json.hpp>
#include <dravel_json/write.hpp>
#include <dravel_log/log.hpp>

namespace dravel_render::timeline {

namespace {

constexpr std::string_view kQueryTarget = "dravel_render::cursor";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class Seg>
Shared<Seg> segment_at(const std::vector<Shared<Seg>>& segments, double t)
{
    for (const auto& s : segments) {
        if (s->segment_start_time <= t && t < s->segment_end_time) return s;
    }
    return nullptr;
}

// A path the description cannot carry stops the whole description.
struct InvalidPath {};

class Describer {
public:
    Describer() : w_(true) {}

    void timeline(const Timeline& t)
    {
        w_.begin_object();
        w_.key("layout").begin_object().key("segments").begin_array();
        for (const auto& s : t.layout->segments) layout_segment(*s);
        w_.end_array().end_object();
        w_.key("background").begin_object().key("segments").begin_array();
        for (const auto& s : t.background->segments) background_segment(*s);
        w_.end_array().end_object();
        w_.key("video").begin_array();
        for (const auto& l : t.video) video_layer(*l);
        w_.end_array();
        w_.key("audio").begin_array();
        for (const auto& l : t.audio) audio_layer(*l);
        w_.end_array();
        w_.key("screen_zoom").begin_object().key("segments").begin_array();
        for (const auto& s : t.screen_zoom->segments) zoom_segment(*s);
        w_.end_array().end_object();
        w_.end_object();
    }

    std::string take() { return w_.take(); }

private:
    void f32(float v) { dravel_json::write_json(w_, v); }
    void f64(double v) { w_.f64(v); }
    void opt_string(const std::optional<std::string>& s)
    {
        if (s)
            w_.string(*s);
        else
            w_.null();
    }
    void path(const std::optional<Path>& p)
    {
        if (!p) {
            w_.null();
            return;
        }
        const std::string& text = p->native();
        if (!dravel_error::valid_utf8(text)) throw InvalidPath{};
        w_.string(text);
    }
    void color(const Color& c)
    {
        w_.begin_object();
        w_.key("r").u64(c.r).key("g").u64(c.g).key("b").u64(c.b);
        w_.end_object();
    }

    void layout_kind(const LayoutKind& kind)
    {
        w_.begin_object();
        std::visit(Overloaded{
                       [&](const layout::Custom& k) {
                           w_.key("Custom").begin_object().key("sources").begin_array();
                           for (const auto& s : k.sources) {
                               w_.begin_object();
                               w_.key("id").string(s.id);
                               w_.key("x_ratio");
                               f32(s.x_ratio);
                               w_.key("y_ratio");
                               f32(s.y_ratio);
                               w_.key("width_ratio");
                               f32(s.width_ratio);
                               w_.key("height_ratio");
                               f32(s.height_ratio);
                               w_.key("border_radius_ratio");
                               f32(s.border_radius_ratio);
                               w_.key("hide_on_cursor_overlap").boolean(s.hide_on_cursor_overlap);
                               w_.key("lock_aspect_ratio").boolean(s.lock_aspect_ratio);
                               w_.end_object();
                           }
                           w_.end_array().end_object();
                       },
                       [&](const layout::CameraFullscreen& k) {
                           w_.key("CameraFullscreen").begin_object().key("layer");
                           opt_string(k.layer);
                           w_.end_object();
                       },
                       [&](const layout::ScreenFullscreen& k) {
                           w_.key("ScreenFullscreen").begin_object().key("layer");
                           opt_string(k.layer);
                           w_.end_object();
                       },
                       [&](const layout::CornerOverlay& k) {
                           w_.key("CornerOverlay").begin_object().key("main_layer");
                           opt_string(k.main_layer);
                           w_.key("overlay_layer");
                           opt_string(k.overlay_layer);
                           w_.key("corner").string(name(k.corner));
                           w_.end_object();
                       },
                       [&](const layout::Side& k) { side("Side", k.main_layer, k.side_layer, k.side_position); },
                       [&](const layout::FloatingSide& k) {
                           side("FloatingSide", k.main_layer, k.side_layer, k.side_position);
                       },
                   },
                   kind);
        w_.end_object();
    }

    void side(std::string_view variant, const std::optional<std::string>& main, const std::optional<std::string>& other,
              SidePosition position)
    {
        w_.key(variant).begin_object().key("main_layer");
        opt_string(main);
        w_.key("side_layer");
        opt_string(other);
        w_.key("side_position").string(name(position));
        w_.end_object();
    }

    void layout_segment(const LayoutSegment& s)
    {
        w_.begin_object().key("kind");
        if (s.kind)
            layout_kind(*s.kind);
        else
            w_.null();
        w_.key("segment_start_time");
        f64(s.segment_start_time);
        w_.key("segment_end_time");
        f64(s.segment_end_time);
        w_.key("transition").boolean(s.transition);
        w_.end_object();
    }

    void background_segment(const BackgroundSegment& s)
    {
        w_.begin_object().key("kind").begin_object();
        std::visit(Overloaded{
                       [&](const background_kind::Solid& k) {
                           w_.key("Solid").begin_object().key("color");
                           color(k.color);
                           w_.end_object();
                       },
                       [&](const background_kind::Gradient& k) {
                           w_.key("Gradient").begin_object().key("start");
                           color(k.start);
                           w_.key("end");
                           color(k.end);
                           w_.end_object();
                       },
                       [&](const background_kind::Image& k) {
                           w_.key("Image").begin_object().key("path");
                           path(k.path);
                           w_.end_object();
                       },
                   },
                   s.kind);
        w_.end_object();
        w_.key("segment_start_time");
        f64(s.segment_start_time);
        w_.key("segment_end_time");
        f64(s.segment_end_time);
        w_.end_object();
    }

    void video_layer(const VideoLayer& l)
    {
        w_.begin_object().key("id").string(l.id).key("segments").begin_array();
        for (const auto& s : l.segments) {
            w_.begin_object().key("kind").begin_object();
            std::visit(Overloaded{
                           [&](const video_kind::Video& k) {
                               w_.key("Video").begin_object().key("path");
                               path(k.path);
                               w_.key("cursor_path");
                               path(k.cursor_path);
                               w_.key("requires_synthetic_cursor").boolean(k.requires_synthetic_cursor);
                               w_.end_object();
                           },
                           [&](const video_kind::Image& k) {
                               w_.key("Image").begin_object().key("path");
                               path(k.path);
                               w_.end_object();
                           },
                       },
                       s->kind);
            w_.end_object();
            w_.key("media_start_time");
            f64(s->media_start_time);
            w_.key("segment_start_time");
            f64(s->segment_start_time);
            w_.key("segment_end_time");
            f64(s->segment_end_time);
            w_.key("mirrored").boolean(s->mirrored);
            w_.end_object();
        }
        w_.end_array().key("content_kind");
        if (l.content_kind)
            w_.string(name(*l.content_kind));
        else
            w_.null();
        w_.end_object();
    }

    void audio_layer(const AudioLayer& l)
    {
        w_.begin_object().key("id").string(l.id).key("segments").begin_array();
        for (const auto& s : l.segments) {
            w_.begin_object().key("path");
            path(s->path);
            w_.key("media_start_time");
            f64(s->media_start_time);
            w_.key("segment_start_time");
            f64(s->segment_start_time);
            w_.key("segment_end_time");
            f64(s->segment_end_time);
            w_.key("filters").begin_object().key("volume");
            f32(s->filters.volume);
            w_.key("noise_cancelling_mode").string(name(s->filters.noise_cancelling_mode));
            w_.key("noise_cancelling_strength");
            f32(s->filters.noise_cancelling_strength);
            w_.end_object();
            w_.end_object();
        }
        w_.end_array().end_object();
    }

    void zoom_segment(const ScreenZoomSegment& s)
    {
        w_.begin_object().key("segment_start_time");
        f64(s.segment_start_time);
        w_.key("segment_end_time");
        f64(s.segment_end_time);
        w_.key("zoom_factor");
        f32(s.zoom_factor);
        w_.key("manual_focus_point");
        if (s.manual_focus_point) {
            w_.begin_object().key("x_ratio");
            f32(s.manual_focus_point->x_ratio);
            w_.key("y_ratio");
            f32(s.manual_focus_point->y_ratio);
            w_.end_object();
        } else {
            w_.null();
        }
        w_.end_object();
    }

    dravel_json::TextWriter w_;
};

void debug_opt_string(std::string& out, const std::optional<std::string>& s)
{
    if (!s) {
        out += "None";
        return;
    }
    out += "Some(";
    dravel_json::append_debug_quoted(out, *s);
    out += ')';
}

void debug_float(std::string& out, double v) { dravel_json::append_debug_float(out, v); }
void debug_float(std::string& out, float v) { dravel_json::append_debug_float(out, v); }

} // namespace

std::string_view name(ContentKind v)
{
    switch (v) {
    case ContentKind::Camera: return "Camera";
    case ContentKind::Screen: return "Screen";
    case ContentKind::Microphone: return "Microphone";
    }
    return "";
}

std::string_view name(NoiseCancellingMode v)
{
    switch (v) {
    case NoiseCancellingMode::Auto: return "Auto";
    case NoiseCancellingMode::Speed: return "Speed";
    case NoiseCancellingMode::Quality: return "Quality";
    }
    return "";
}

std::string_view name(Corner v)
{
    switch (v) {
    case Corner::TopLeft: return "TopLeft";
    case Corner::TopRight: return "TopRight";
    case Corner::BottomLeft: return "BottomLeft";
    case Corner::BottomRight: return "BottomRight";
    }
    return "";
}

std::string_view name(SidePosition v) { return v == SidePosition::Before ? "Before" : "After"; }

std::vector<std::string_view> layer_ids(const LayoutKind& kind)
{
    std::vector<std::string_view> ids;
    auto add = [&](const std::optional<std::string>& id) {
        if (id) ids.emplace_back(*id);
    };
    std::visit(Overloaded{
                   [&](const layout::Custom& k) {
                       for (const auto& s : k.sources) ids.emplace_back(s.id);
                   },
                   [&](const layout::CameraFullscreen& k) { add(k.layer); },
                   [&](const layout::ScreenFullscreen& k) { add(k.layer); },
                   [&](const layout::CornerOverlay& k) {
                       add(k.main_layer);
                       add(k.overlay_layer);
                   },
                   [&](const layout::Side& k) {
                       add(k.main_layer);
                       add(k.side_layer);
                   },
                   [&](const layout::FloatingSide& k) {
                       add(k.main_layer);
                       add(k.side_layer);
                   },
               },
               kind);
    return ids;
}

Timeline::Timeline()
    : layout(std::make_shared<LayoutLayer>()),
      background(std::make_shared<BackgroundLayer>()),
      screen_zoom(std::make_shared<ScreenZoomLayer>())
{
}

Shared<LayoutSegment> Timeline::layout_at(double t) const { return segment_at(layout->segments, t); }
Shared<BackgroundSegment> Timeline::background_at(double t) const { return segment_at(background->segments, t); }
Shared<ScreenZoomSegment> Timeline::screen_zoom_at(double t) const { return segment_at(screen_zoom->segments, t); }

Shared<VideoLayer> Timeline::video_layer(std::string_view id) const
{
    for (const auto& l : video) {
        if (l->id == id) return l;
    }
    return nullptr;
}

Shared<VideoSegment> Timeline::video_segment_at(std::string_view id, double t) const
{
    auto layer = video_layer(id);
    if (!layer) {
        DRAVEL_WARN(kQueryTarget, "Layer {} not found", id);
        return nullptr;
    }
    return segment_at(layer->segments, t);
}

std::vector<Shared<AudioSegment>> Timeline::audio_segments_in_range(std::string_view id, double from, double to) const
{
    std::vector<Shared<AudioSegment>> out;
    const AudioLayer* layer = nullptr;
    for (const auto& l : audio) {
        if (l->id == id) {
            layer = l.get();
            break;
        }
    }
    if (!layer) {
        DRAVEL_WARN(kQueryTarget, "Layer {} not found", id);
        return out;
    }
    for (const auto& s : layer->segments) {
        if (!(s->segment_start_time < to)) break;
        if (from < s->segment_end_time) out.push_back(s);
    }
    return out;
}

dravel_error::Result<std::string> Timeline::serialize() const
{
    Describer d;
    try {
        d.timeline(*this);
    } catch (const InvalidPath&) {
        return dravel_error::fail("path contains invalid UTF-8 characters");
    }
    return d.take();
}

std::string debug_text(const std::optional<Path>& path)
{
    if (!path) return "None";
    std::string out = "Some(";
    dravel_json::append_debug_quoted(out, path->native());
    out += ')';
    return out;
}

std::string debug_text(const CustomLayoutSource& s)
{
    std::string out = "CustomLayoutSource { id: ";
    dravel_json::append_debug_quoted(out, s.id);
    out += ", x_ratio: ";
    debug_float(out, s.x_ratio);
    out += ", y_ratio: ";
    debug_float(out, s.y_ratio);
    out += ", width_ratio: ";
    debug_float(out, s.width_ratio);
    out += ", height_ratio: ";
    debug_float(out, s.height_ratio);
    out += ", border_radius_ratio: ";
    debug_float(out, s.border_radius_ratio);
    out += ", hide_on_cursor_overlap: ";
    out += s.hide_on_cursor_overlap ? "true" : "false";
    out += ", lock_aspect_ratio: ";
    out += s.lock_aspect_ratio ? "true" : "false";
    out += " }";
    return out;
}

std::string debug_text(const LayoutKind& kind)
{
    std::string out;
    auto side = [&](std::string_view variant, const std::optional<std::string>& main,
                    const std::optional<std::string>& other, SidePosition p) {
        out += variant;
        out += " { main_layer: ";
        debug_opt_string(out, main);
        out += ", side_layer: ";
        debug_opt_string(out, other);
        out += ", side_position: ";
        out += name(p);
        out += " }";
    };
    std::visit(Overloaded{
                   [&](const layout::Custom& k) {
                       out += "Custom { sources: [";
                       for (std::size_t i = 0; i < k.sources.size(); ++i) {
                           if (i) out += ", ";
                           out += debug_text(k.sources[i]);
                       }
                       out += "] }";
                   },
                   [&](const layout::CameraFullscreen& k) {
                       out += "CameraFullscreen { layer: ";
                       debug_opt_string(out, k.layer);
                       out += " }";
                   },
                   [&](const layout::ScreenFullscreen& k) {
                       out += "ScreenFullscreen { layer: ";
                       debug_opt_string(out, k.layer);
                       out += " }";
                   },
                   [&](const layout::CornerOverlay& k) {
                       out += "CornerOverlay { main_layer: ";
                       debug_opt_string(out, k.main_layer);
                       out += ", overlay_layer: ";
                       debug_opt_string(out, k.overlay_layer);
                       out += ", corner: ";
                       out += name(k.corner);
                       out += " }";
                   },
                   [&](const layout::Side& k) { side("Side", k.main_layer, k.side_layer, k.side_position); },
                   [&](const layout::FloatingSide& k) {
                       side("FloatingSide", k.main_layer, k.side_layer, k.side_position);
                   },
               },
               kind);
    return out;
}

std::string debug_text(const VideoSegmentKind& kind)
{
    return std::visit(Overloaded{
                          [](const video_kind::Video& k) {
                              return "Video { path: " + debug_text(k.path) +
                                     ", cursor_path: " + debug_text(k.cursor_path) +
                                     ", requires_synthetic_cursor: " +
                                     (k.requires_synthetic_cursor ? "true" : "false") + " }";
                          },
                          [](const video_kind::Image& k) { return "Image { path: " + debug_text(k.path) + " }"; },
                      },
                      kind);
}

std::string debug_text(const VideoSegment& s)
{
    std::string out = "VideoSegment { kind: " + debug_text(s.kind) + ", media_start_time: ";
    debug_float(out, s.media_start_time);
    out += ", segment_start_time: ";
    debug_float(out, s.segment_start_time);
    out += ", segment_end_time: ";
    debug_float(out, s.segment_end_time);
    out += ", mirrored: ";
    out += s.mirrored ? "true" : "false";
    out += " }";
    return out;
}

} // namespace dravel_render::timeline
