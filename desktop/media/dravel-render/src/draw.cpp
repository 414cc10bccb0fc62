#include <dravel_render/draw.hpp>

#include <cmath>

#include <dravel_log/log.hpp>

namespace dravel_render::video::pipeline::transformers::render {

namespace {

namespace rtl = dravel_render::timeline;
using dravel_gl::RectF;

constexpr std::string_view kBackgroundTarget =
    "dravel_render::video::pipeline::transformers::render::render_background";

RectF rect_of(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// More than a pixel on some edge; a NaN difference counts as a move.
bool moved(const RectF& a, const RectF& b)
{
    auto far = [](float x, float y) { return !(std::fabs(x - y) <= 1.0f); };
    return far(a.left, b.left) || far(a.top, b.top) || far(a.right, b.right) || far(a.bottom, b.bottom);
}

dravel_gl::Color opaque(rtl::Color c) { return {c.r, c.g, c.b, 255}; }

} // namespace

dravel_gl::DropShadow standard_shadow() { return {0.0f, 20.0f, 20.0f, {0, 0, 0, 100}}; }

dravel_error::Result<dravel_gl::PictureDraw> build_sample_paint(const dravel_sample::VideoSampleHandle& sample,
                                                                const SamplePaintOptions& options)
{
    auto planes = sample->data().planes();
    if (planes.planes.empty()) return dravel_error::fail("No sample planes found");
    dravel_gl::PixelOrder order;
    switch (planes.format) {
    case dravel_sample::VideoSampleFormat::BGRA: order = dravel_gl::PixelOrder::BGRA; break;
    case dravel_sample::VideoSampleFormat::RGBA: order = dravel_gl::PixelOrder::RGBA; break;
    default: return dravel_error::fail("NV12 format is not supported");
    }
    float w = static_cast<float>(sample->width()), h = static_cast<float>(sample->height());
    const auto& plane = planes.planes.front();
    dravel_gl::PictureDraw d;
    d.picture = {plane.data.data(), plane.data.size(), sample->width(), sample->height(), plane.bytes_per_row, order,
                 std::weak_ptr<const void>(std::static_pointer_cast<const void>(sample))};
    d.source = options.source.value_or(RectF{0, 0, w, h});
    d.destination = options.destination.value_or(RectF{0, 0, w, h});
    d.shape = d.destination;
    d.opacity = options.opacity;
    d.mirrored = options.mirrored;
    d.drop_shadow = options.drop_shadow;
    d.motion_blur = options.motion_blur;
    return d;
}

dravel_error::Result<void> render_background(const PipelineContext& context, const Frame& frame,
                                             dravel_gl::Canvas& canvas)
{
    const dravel_gl::Color black{0, 0, 0, 255};
    auto segment = context.timeline->background_at(frame.time);
    if (!segment) {
        canvas.clear(black);
        return {};
    }
    const FrameBackground* entry = nullptr;
    for (const auto& b : frame.backgrounds) {
        if (b.kind == segment->kind) {
            entry = &b;
            break;
        }
    }
    if (!entry) {
        canvas.clear(black);
        return {};
    }
    float W = static_cast<float>(context.W), H = static_cast<float>(context.H);
    if (auto* solid = std::get_if<rtl::background_kind::Solid>(&entry->kind)) {
        canvas.clear(opaque(solid->color));
    } else if (auto* g = std::get_if<rtl::background_kind::Gradient>(&entry->kind)) {
        canvas.fill_linear_gradient({0, 0, W, H}, 0, 0, opaque(g->start), W, H, opaque(g->end));
    } else if (entry->sample) {
        float E = static_cast<float>(entry->sample->width()), F = static_cast<float>(entry->sample->height());
        float aspect = W / H;
        float cw, ch;
        if (aspect < E / F) {
            cw = aspect * F;
            ch = F;
        } else {
            cw = E;
            ch = E / aspect;
        }
        float cl = (E - cw) * 0.5f, ct = (F - ch) * 0.5f;
        SamplePaintOptions options;
        options.source = RectF{cl, ct, cl + cw, ct + ch};
        options.destination = RectF{0, 0, W, H};
        auto paint = build_sample_paint(entry->sample, options);
        if (!paint) return dravel_error::fail(paint.error());
        // The picture may not cover every pixel (transparent ones); the
        // background starts from black like every other frame.
        canvas.clear(black);
        auto drawn = canvas.draw_picture(*paint);
        if (!drawn) return drawn;
    } else {
        canvas.clear(black);
        DRAVEL_WARN(kBackgroundTarget, "No sample found for background image when rendering");
    }
    return {};
}

dravel_error::Result<void> render_layers(const PipelineContext& context, const Frame& frame, dravel_gl::Canvas& canvas)
{
    for (const auto& layer : frame.layers) {
        SamplePaintOptions options;
        if (context.skip_transitions) {
            options.source = rect_of(layer.target_crop);
            options.destination = rect_of(layer.layout_bounds);
        } else {
            options.source = rect_of(layer.crop.values());
            options.destination = rect_of(layer.bounds.values());
            const Layer* prev = context.previous_frame ? context.previous_frame->layer(layer.id) : nullptr;
            if (prev) {
                RectF before = rect_of(prev->bounds.values());
                if (moved(*options.destination, before)) options.motion_blur = dravel_gl::MotionBlur{before, 0.75f};
            }
        }
        options.drop_shadow = standard_shadow();
        options.opacity = layer.opacity.value;
        options.mirrored = layer.mirrored;
        auto paint = build_sample_paint(layer.sample, options);
        if (!paint) return dravel_error::fail(paint.error());
        paint->corner_radius = layer.border_radius.value;
        auto drawn = canvas.draw_picture(*paint);
        if (!drawn) return drawn;
    }
    return {};
}

dravel_error::Result<void> render_cursor(const PipelineContext& context, const Frame& frame, dravel_gl::Canvas& canvas)
{
    if (!frame.cursor) return {};
    const FrameCursor& c = *frame.cursor;
    SamplePaintOptions options;
    options.destination = rect_of(c.box());
    if (context.previous_frame && context.previous_frame->cursor) {
        RectF before = rect_of(context.previous_frame->cursor->box());
        if (moved(*options.destination, before)) options.motion_blur = dravel_gl::MotionBlur{before, 0.75f};
    }
    options.drop_shadow = standard_shadow();
    options.opacity = c.opacity.value;
    auto paint = build_sample_paint(c.image, options);
    if (!paint) return dravel_error::fail(paint.error());
    paint->rotation_degrees = c.rotation.value;
    paint->pivot_x = c.x.value;
    paint->pivot_y = c.y.value;
    return canvas.draw_picture(*paint);
}

} // namespace dravel_render::video::pipeline::transformers::render
