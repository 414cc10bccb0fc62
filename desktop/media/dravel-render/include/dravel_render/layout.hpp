#pragma once

// Where every layer of a frame goes: its box on the output, the part of its
// picture shown, its corner radius and two flags, per layout kind. The fixed
// kinds size margins, boxes and radii as fractions of the long output side;
// custom layouts use ratios of the output size.

#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_render/frame.hpp>
#include <dravel_render/timeline.hpp>

namespace dravel_render::video::pipeline::transformers::layout::calculate_layout {

struct LayerSize {
    std::string layer;
    float width = 0, height = 0;
};

struct LayoutInput {
    std::vector<LayerSize> sources;
    timeline::LayoutKind kind;
    float W = 0, H = 0;
};

struct CalculatedLayout {
    std::string layer;
    Rect bounds;
    Rect crop;
    float border_radius = 0;
    bool hide_on_cursor_overlap = false;
    bool lock_aspect_ratio = false;
};

using Layouts = dravel_error::Result<std::vector<CalculatedLayout>>;

// The centred crop of a sw x sh picture to a box of aspect r.
Rect cover_crop(float sw, float sh, float r);

Layouts calculate_custom(LayoutInput input);
Layouts calculate_camera_fullscreen(LayoutInput input);
Layouts calculate_screen_fullscreen(LayoutInput input);
Layouts calculate_corner_overlay(LayoutInput input);
Layouts calculate_side(LayoutInput input);
Layouts calculate_floating_side(LayoutInput input);

// The pipeline step: the layout at the frame time, written into the layers
// as their targets (and values).
dravel_error::Result<void> calculate_layout(const PipelineContext& context, Frame& frame);

} // namespace dravel_render::video::pipeline::transformers::layout::calculate_layout
