#include <dravel_render/animation.hpp>

#include <algorithm>
#include <cmath>

namespace dravel_render::video::pipeline::transformers::animate {

namespace {

const Layer* previous_layer(const PipelineContext& context, std::string_view id)
{
    return context.previous_frame ? context.previous_frame->layer(id) : nullptr;
}

const transition::Spring kZoomSpring{4.0f, 1.5f, 0.1f};

} // namespace

void step(AnimatedValue& value, float target, const Transition& t, const AnimatedValue* previous, float dt)
{
    float s = previous ? previous->value : value.initial;
    float u = previous && previous->velocity ? *previous->velocity : 0.0f;
    if (std::holds_alternative<transition::Immediate>(t)) {
        value.value = target;
        value.velocity.reset();
    } else if (auto* lin = std::get_if<transition::Linear>(&t)) {
        float stride = lin->speed * dt;
        float n = s < target ? s + stride : s - stride;
        if (target > s)
            value.value = n < target ? n : target;
        else
            value.value = n > target ? n : target;
        value.velocity.reset();
    } else {
        const auto& sp = std::get<transition::Spring>(t);
        float u2 = ((-sp.damping * u - (s - target) * sp.stiffness) / sp.mass) * dt + u;
        value.value = dt * u2 + s;
        value.velocity = u2;
        // In f32 the step can stall a few units in the last place away from
        // the target with a small velocity left, and so never arrive: once
        // both the distance and the next step are far below anything
        // visible, the spring comes to rest on the target.
        float rest = std::max(1e-3f, 2e-6f * std::fabs(target));
        if (std::fabs(value.value - target) < rest && std::fabs(u2 * dt) < rest) {
            value.value = target;
            value.velocity = 0.0f;
        }
    }
}

void animate_rect(const Rect& target, const Transition& position, const Transition& size, AnimatedRect& v,
                  const AnimatedRect* previous, float fps)
{
    float dt = 1.0f / fps;
    step(v.x, target.x, position, previous ? &previous->x : nullptr, dt);
    step(v.y, target.y, position, previous ? &previous->y : nullptr, dt);
    step(v.width, target.width, size, previous ? &previous->width : nullptr, dt);
    step(v.height, target.height, size, previous ? &previous->height : nullptr, dt);
}

Point cursor_hotspot(CursorImageKind kind)
{
    switch (kind) {
    case CursorImageKind::MacArrow: return {0.2647059f, 0.1608696f};
    case CursorImageKind::MacIBeam: return {0.6428571f, 0.5974843f};
    case CursorImageKind::MacPointingHand: return {0.3297297f, 0.1912568f};
    }
    return {0, 0};
}

void apply_screen_zoom(const PipelineContext& context, Frame& frame)
{
    if (context.skip_transitions || frame.layers.empty()) return;
    Layer* layer = nullptr;
    for (auto& l : frame.layers) {
        if (l.content_kind == timeline::ContentKind::Screen) {
            layer = &l;
            break;
        }
    }
    if (!layer) {
        for (auto& l : frame.layers) {
            if (l.cursor_focus) {
                layer = &l;
                break;
            }
        }
    }
    if (!layer) return;

    double t = frame.time;
    auto segment = context.timeline->screen_zoom_at(t);
    if (segment && std::fabs(segment->zoom_factor - 1.0f) >= 0.0001f) {
        float z = segment->zoom_factor;
        std::optional<Point> focus;
        if (segment->manual_focus_point)
            focus = Point{segment->manual_focus_point->x_ratio, segment->manual_focus_point->y_ratio};
        else if (layer->cursor_focus && layer->cursor_focus->focus)
            focus = layer->cursor_focus->focus;
        if (!focus) return;
        float half = (1.0f / z) * 0.5f;
        float fx = std::min(1.0f - half, std::max(half, focus->first));
        float fy = std::min(1.0f - half, std::max(half, focus->second));
        layer->target_border_radius = layer->layout_border_radius * z;
        const Rect& b = layer->layout_bounds;
        layer->target_bounds = {b.x + 0.5f * b.width - fx * b.width * z, b.y + 0.5f * b.height - fy * b.height * z,
                                b.width * z, b.height * z};
        layer->geometry_transition = kZoomSpring;
        layer->last_zoom_time = t;
        if (!context.previous_frame) {
            layer->bounds.set(layer->target_bounds);
            layer->border_radius.set(layer->target_border_radius);
        }
    } else if (layer->last_zoom_time && t - *layer->last_zoom_time < 1.0) {
        layer->geometry_transition = kZoomSpring;
    }
}

void animate_layers(const PipelineContext& context, Frame& frame)
{
    float fps = static_cast<float>(context.frame_rate);
    for (auto& l : frame.layers) {
        const Layer* prev = previous_layer(context, l.id);
        animate_rect(l.target_bounds, l.geometry_transition, l.geometry_transition, l.bounds,
                     prev ? &prev->bounds : nullptr, fps);
        animate_rect(l.target_crop, l.geometry_transition, l.geometry_transition, l.crop, prev ? &prev->crop : nullptr,
                     fps);
        float cw = l.crop.width.value, ch = l.crop.height.value;
        float r = l.bounds.width.value / l.bounds.height.value;
        float nw, nh;
        if (r > cw / ch) {
            nw = cw;
            nh = cw / r;
        } else {
            nw = r * ch;
            nh = ch;
        }
        l.crop.x.value += (cw - nw) * 0.5f;
        l.crop.y.value += (ch - nh) * 0.5f;
        l.crop.width.value = nw;
        l.crop.height.value = nh;
        step(l.border_radius, l.target_border_radius, l.geometry_transition, prev ? &prev->border_radius : nullptr,
             1.0f / fps);
    }
}

void place_cursor(const PipelineContext& context, Frame& frame)
{
    if (!frame.cursor) return;
    FrameCursor& c = *frame.cursor;
    const Layer* host = frame.layer(c.layer);
    if (!host || !c.position) return;
    const Rect& tc = host->target_crop;
    if (tc.width == 0 || tc.height == 0) return;
    float sw = host->sample ? static_cast<float>(host->sample->width()) : 0.0f;
    float sh = host->sample ? static_cast<float>(host->sample->height()) : 0.0f;
    float px_src = c.position->first * sw, py_src = c.position->second * sh;
    float qx = (px_src - tc.x) / tc.width, qy = (py_src - tc.y) / tc.height;
    float px = host->bounds.x.value + qx * host->bounds.width.value;
    float py = host->bounds.y.value + qy * host->bounds.height.value;

    float base = static_cast<float>(std::max(context.W, context.H)) / 35.0f;
    float click = c.clicking ? 0.7f : 1.0f;
    float zoom = host->target_bounds.width / host->layout_bounds.width;
    float height = base * click * zoom;
    float iw = c.image ? static_cast<float>(c.image->width()) : 1.0f;
    float ih = c.image ? static_cast<float>(c.image->height()) : 1.0f;
    float width = height * (iw / ih);
    auto [hx, hy] = cursor_hotspot(c.image_kind);
    c.target = {px - hx * width, py - hy * height, width, height};
    c.target_opacity = 1.0f;
    if (context.previous_frame && context.previous_frame->cursor) {
        float d = (c.target.x - context.previous_frame->cursor->target.x) * 0.3f;
        c.target_rotation = std::clamp(d, -30.0f, 30.0f);
    } else {
        c.target_rotation = 0.0f;
    }
    c.x.set(c.target.x);
    c.y.set(c.target.y);
    c.width.set(c.target.width);
    c.height.set(c.target.height);
    c.rotation.set(c.target_rotation);
    c.opacity.set(c.target_opacity);
}

void animate_cursor(const PipelineContext& context, Frame& frame)
{
    if (!frame.cursor) return;
    FrameCursor& c = *frame.cursor;
    const FrameCursor* prev =
        context.previous_frame && context.previous_frame->cursor ? &*context.previous_frame->cursor : nullptr;
    float fps = static_cast<float>(context.frame_rate);
    float dt = 1.0f / fps;
    step(c.x, c.target.x, c.position_transition, prev ? &prev->x : nullptr, dt);
    step(c.y, c.target.y, c.position_transition, prev ? &prev->y : nullptr, dt);
    step(c.width, c.target.width, c.size_transition, prev ? &prev->width : nullptr, dt);
    step(c.height, c.target.height, c.size_transition, prev ? &prev->height : nullptr, dt);
    step(c.rotation, c.target_rotation, c.rotation_transition, prev ? &prev->rotation : nullptr, dt);
    step(c.opacity, c.target_opacity, c.opacity_transition, prev ? &prev->opacity : nullptr, dt);
}

void hide_layers_under_cursor(const PipelineContext& context, Frame& frame)
{
    if (context.skip_transitions || !frame.cursor || frame.layers.empty()) return;
    const FrameCursor& c = *frame.cursor;
    float cl = c.x.value, ct = c.y.value, cr = cl + c.width.value, cb = ct + c.height.value;
    for (auto& l : frame.layers) {
        if (!l.hide_on_cursor_overlap) continue;
        float ll = l.bounds.x.value, lt = l.bounds.y.value;
        float lr = ll + l.bounds.width.value, lb = lt + l.bounds.height.value;
        bool apart = ct > lb || lt > cb || ll > cr || cl > lr;
        if (apart) continue;
        l.target_opacity = 0.0f;
        if (!context.previous_frame) l.opacity.set(0.0f);
    }
}

void animate_layer_opacity(const PipelineContext& context, Frame& frame)
{
    float dt = 1.0f / static_cast<float>(context.frame_rate);
    for (auto& l : frame.layers) {
        const Layer* prev = previous_layer(context, l.id);
        step(l.opacity, l.target_opacity, l.opacity_transition, prev ? &prev->opacity : nullptr, dt);
    }
}

} // namespace dravel_render::video::pipeline::transformers::animate
