#include <dravel_render/layout.hpp>

#include <algorithm>
#include <cmath>

#include <dravel_log/log.hpp>

#include "text.hpp"

namespace dravel_render::video::pipeline::transformers::layout::calculate_layout {

namespace {

namespace rtl = dravel_render::timeline;

constexpr std::string_view kTarget = "dravel_render::video::pipeline::transformers::layout::calculate_layout";
constexpr std::string_view kFullscreenTarget =
    "dravel_render::video::pipeline::transformers::layout::calculate_layout::fullscreen";
constexpr std::string_view kCustomTarget =
    "dravel_render::video::pipeline::transformers::layout::calculate_layout::custom";

const LayerSize* find(const std::vector<LayerSize>& sources, const std::optional<std::string>& id)
{
    if (!id) return nullptr;
    for (const auto& s : sources) {
        if (s.layer == *id) return &s;
    }
    return nullptr;
}

Rect whole(const LayerSize& s) { return {0, 0, s.width, s.height}; }

// The screen placement: fitted inside a small margin unless the aspects match.
CalculatedLayout fitted_main(const LayerSize& s, float W, float H)
{
    float L = std::max(W, H);
    float a = s.width / s.height;
    CalculatedLayout out{s.layer, {0, 0, W, H}, whole(s), 0.0f, false, true};
    if (std::fabs(a - W / H) > 0.01f) {
        float M = 0.05f * L * 0.25f;
        out.border_radius = 0.01f * L;
        float aw = W - 2 * M, ah = H - 2 * M;
        if (a > aw / ah)
            out.bounds = {M, M + (ah - aw / a) / 2, aw, aw / a};
        else
            out.bounds = {M + (aw - a * ah) / 2, M, a * ah, ah};
    }
    return out;
}

// min and max that pass over a NaN operand.
float fmin_nan(float a, float b) { return std::fmin(a, b); }
float fmax_nan(float a, float b) { return std::fmax(a, b); }

} // namespace

Rect cover_crop(float sw, float sh, float r)
{
    float w, h;
    if (sw / sh > r) {
        w = sh * r;
        h = sh;
    } else {
        w = sw;
        h = sw / r;
    }
    return {(sw - w) / 2, (sh - h) / 2, w, h};
}

Layouts calculate_camera_fullscreen(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::CameraFullscreen>(&input.kind);
    if (!k || !k->layer) return dravel_error::fail("Invalid layout kind for camera fullscreen: " + rtl::debug_text(input.kind));
    const LayerSize* s = find(input.sources, k->layer);
    if (!s) {
        DRAVEL_ERROR(kFullscreenTarget, "Main source not found for camera fullscreen layout");
        return std::vector<CalculatedLayout>{};
    }
    float W = input.W, H = input.H;
    return std::vector<CalculatedLayout>{
        {s->layer, {0, 0, W, H}, cover_crop(s->width, s->height, W / H), 0.0f, false, false}};
}

Layouts calculate_screen_fullscreen(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::ScreenFullscreen>(&input.kind);
    if (!k || !k->layer) return dravel_error::fail("Invalid layout kind for screen fullscreen: " + rtl::debug_text(input.kind));
    const LayerSize* s = find(input.sources, k->layer);
    if (!s) {
        DRAVEL_ERROR(kFullscreenTarget, "Main source not found for screen fullscreen layout");
        return std::vector<CalculatedLayout>{};
    }
    return std::vector<CalculatedLayout>{fitted_main(*s, input.W, input.H)};
}

Layouts calculate_corner_overlay(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::CornerOverlay>(&input.kind);
    if (!k || !k->main_layer || !k->overlay_layer) return dravel_error::fail("Invalid layout kind for corner overlay");
    float W = input.W, H = input.H, L = std::max(W, H);
    std::vector<CalculatedLayout> out;
    if (const LayerSize* s = find(input.sources, k->main_layer)) out.push_back(fitted_main(*s, W, H));
    if (const LayerSize* s = find(input.sources, k->overlay_layer)) {
        float side = 0.15f * L;
        float m = 0.08f * L * 0.25f;
        float x = 0, y = 0;
        switch (k->corner) {
        case rtl::Corner::TopLeft: x = m, y = m; break;
        case rtl::Corner::TopRight: x = W - side - m, y = m; break;
        case rtl::Corner::BottomLeft: x = m, y = H - side - m; break;
        case rtl::Corner::BottomRight: x = W - side - m, y = H - side - m; break;
        }
        out.push_back({s->layer, {x, y, side, side}, cover_crop(s->width, s->height, 1.0f), 0.01f * L, true, false});
    }
    return out;
}

Layouts calculate_floating_side(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::FloatingSide>(&input.kind);
    if (!k || !k->main_layer || !k->side_layer) return dravel_error::fail("Invalid layout kind for floating side");
    float W = input.W, H = input.H, L = std::max(W, H);
    bool landscape = W > H;
    bool after = k->side_position == rtl::SidePosition::After;
    float m = 0.01f * L;
    std::vector<CalculatedLayout> out;
    const LayerSize* main = find(input.sources, k->main_layer);
    if (main) {
        float sw = main->width, sh = main->height, a = sw / sh;
        CalculatedLayout e{main->layer, {0, 0, W, H}, {}, 0.0f, false, true};
        if (!(std::fabs(W / H - a) < 0.01f)) {
            float aw = W - 2 * m, ah = H - 2 * m;
            float scale = std::min(aw / sw, ah / sh);
            float w = scale * sw, h = scale * sh;
            float x = m + (aw - w) / 2, y = m + (ah - h) / 2;
            if (landscape)
                x = after ? fmax_nan(m, x - 0.125f * W) : fmin_nan(W - w - m, x + 0.125f * W);
            else
                y = after ? fmax_nan(m, y - 0.125f * H) : fmin_nan(H - h - m, y + 0.125f * H);
            e.bounds = {x, y, w, h};
            e.border_radius = m;
        }
        e.crop = cover_crop(sw, sh, e.bounds.width / e.bounds.height);
        out.push_back(std::move(e));
    }
    // The side panel follows the main layer; without it there is nothing to
    // float over, so the entries so far are the result.
    const LayerSize* side = find(input.sources, k->side_layer);
    if (side && main) {
        Rect box;
        if (landscape) {
            float p = 0.1f * W * 0.25f;
            box = {after ? W - p - 0.25f * W : p, p, 0.25f * W, H - 2 * p};
        } else {
            float p = 0.1f * H * 0.25f;
            box = {p, after ? H - p - 0.25f * H : p, W - 2 * p, 0.25f * H};
        }
        out.push_back({side->layer, box, cover_crop(side->width, side->height, box.width / box.height), m, true, false});
    }
    return out;
}

Layouts calculate_side(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::Side>(&input.kind);
    if (!k || !k->main_layer || !k->side_layer) return dravel_error::fail("Invalid layout kind for side");
    float W = input.W, H = input.H, L = std::max(W, H);
    bool landscape = W > H;
    bool after = k->side_position == rtl::SidePosition::After;
    const LayerSize* main = find(input.sources, k->main_layer);
    const LayerSize* side = find(input.sources, k->side_layer);
    if (main) {
        float a = main->width / main->height;
        float e = landscape ? (H - 0.02f * L) * a : (W - 0.02f * L) / a;
        float D = landscape ? W : H;
        float f = (D - e - 0.03f * L) / D;
        if (f < 0.15f) {
            input.kind = rtl::layout::FloatingSide{k->main_layer, k->side_layer, k->side_position};
            return calculate_floating_side(std::move(input));
        }
    }
    float m = 0.01f * L;
    std::vector<CalculatedLayout> out;
    if (landscape) {
        float w = 0;
        if (main) {
            float a = main->width / main->height;
            w = a * (H - 2 * m);
            out.push_back({main->layer, {after ? m : W - w - m, m, w, H - 2 * m}, whole(*main), m, false, true});
        }
        if (side) {
            float aw = main ? (W - 2 * m) - (m + w) : W - 2 * m;
            float bh = H - 2 * m;
            out.push_back({side->layer, {after ? W - aw - m : m, m, aw, bh},
                           cover_crop(side->width, side->height, aw / bh), m, true, false});
        }
    } else {
        float h = 0;
        if (main) {
            float a = main->width / main->height;
            h = (W - 2 * m) / a;
            out.push_back({main->layer, {m, after ? m : H - h - m, W - 2 * m, h}, whole(*main), m, false, true});
        }
        if (side) {
            float ah = main ? (H - 2 * m) - (m + h) : H - 2 * m;
            float bw = W - 2 * m;
            out.push_back({side->layer, {m, after ? H - ah - m : m, bw, ah},
                           cover_crop(side->width, side->height, bw / ah), m, true, false});
        }
    }
    return out;
}

Layouts calculate_custom(LayoutInput input)
{
    auto* k = std::get_if<rtl::layout::Custom>(&input.kind);
    if (!k) return dravel_error::fail("Invalid layout kind for custom: " + rtl::debug_text(input.kind));
    float W = input.W, H = input.H;
    std::vector<CalculatedLayout> out;
    for (const auto& source : k->sources) {
        const LayerSize* s = find(input.sources, source.id);
        if (!s) {
            DRAVEL_ERROR(kCustomTarget, "Source '{}' not found when calculating custom layout", source.id);
            continue;
        }
        Rect bounds{source.x_ratio * W, source.y_ratio * H, source.width_ratio * W, source.height_ratio * H};
        out.push_back({s->layer, bounds, cover_crop(s->width, s->height, bounds.width / bounds.height),
                       source.border_radius_ratio * std::min(W, H), source.hide_on_cursor_overlap,
                       source.lock_aspect_ratio});
    }
    return out;
}

dravel_error::Result<void> calculate_layout(const PipelineContext& context, Frame& frame)
{
    auto segment = context.timeline->layout_at(frame.time);
    if (!segment) {
        DRAVEL_WARN(kTarget, "Unable to find layout at time {}", dravel_render::detail::seconds_text(frame.time));
        return {};
    }
    if (!segment->kind) {
        DRAVEL_WARN(kTarget, "Unable to find layout kind at time {}", dravel_render::detail::seconds_text(frame.time));
        return {};
    }
    LayoutInput input{{}, *segment->kind, static_cast<float>(context.W), static_cast<float>(context.H)};
    input.sources.reserve(frame.layers.size());
    for (const auto& l : frame.layers) input.sources.push_back({l.id, l.target_crop.width, l.target_crop.height});

    Layouts layouts = std::visit(
        [&](const auto& k) -> Layouts {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, rtl::layout::Custom>) return calculate_custom(std::move(input));
            if constexpr (std::is_same_v<K, rtl::layout::CameraFullscreen>)
                return calculate_camera_fullscreen(std::move(input));
            if constexpr (std::is_same_v<K, rtl::layout::ScreenFullscreen>)
                return calculate_screen_fullscreen(std::move(input));
            if constexpr (std::is_same_v<K, rtl::layout::CornerOverlay>) return calculate_corner_overlay(std::move(input));
            if constexpr (std::is_same_v<K, rtl::layout::Side>) return calculate_side(std::move(input));
            if constexpr (std::is_same_v<K, rtl::layout::FloatingSide>) return calculate_floating_side(std::move(input));
        },
        *segment->kind);
    if (!layouts) return dravel_error::fail(layouts.error());

    for (const auto& c : *layouts) {
        Layer* layer = frame.layer(c.layer);
        if (!layer) {
            DRAVEL_WARN(kTarget, "Layer not found for calculated layout: {}", c.layer);
            continue;
        }
        layer->layout_bounds = c.bounds;
        layer->target_bounds = c.bounds;
        layer->target_crop = {layer->target_crop.x + c.crop.x, layer->target_crop.y + c.crop.y, c.crop.width,
                              c.crop.height};
        layer->layout_border_radius = c.border_radius;
        layer->target_border_radius = c.border_radius;
        layer->hide_on_cursor_overlap = c.hide_on_cursor_overlap;
        layer->lock_aspect_ratio = c.lock_aspect_ratio;
        layer->crop.set(layer->target_crop);
        layer->bounds.set(layer->target_bounds);
        layer->border_radius.set(layer->target_border_radius);
    }
    return {};
}

} // namespace dravel_render::video::pipeline::transformers::layout::calculate_layout
