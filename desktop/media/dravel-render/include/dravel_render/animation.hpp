#pragma once

// The six steps between layout and drawing: the screen zoom, the layer
// animation, the cursor's placement and animation, hiding layers under the
// cursor and the opacity fades. Every value takes one step per frame
// (dt = 1 / frame rate) from its value in the previous frame; with no
// previous frame it starts at its target. None of them fails.

#include <dravel_render/frame.hpp>

namespace dravel_render::video::pipeline::transformers::animate {

// One step of `value` toward `target`; `previous` is the same value in the
// previous frame, if any.
void step(AnimatedValue& value, float target, const Transition& transition, const AnimatedValue* previous, float dt);

void animate_rect(const Rect& target, const Transition& position, const Transition& size, AnimatedRect& values,
                  const AnimatedRect* previous, float fps);

// Hotspot of a built-in cursor image, as fractions of its width and height.
Point cursor_hotspot(CursorImageKind kind);

void apply_screen_zoom(const PipelineContext& context, Frame& frame);
void animate_layers(const PipelineContext& context, Frame& frame);
void place_cursor(const PipelineContext& context, Frame& frame);
void animate_cursor(const PipelineContext& context, Frame& frame);
void hide_layers_under_cursor(const PipelineContext& context, Frame& frame);
void animate_layer_opacity(const PipelineContext& context, Frame& frame);

} // namespace dravel_render::video::pipeline::transformers::animate
