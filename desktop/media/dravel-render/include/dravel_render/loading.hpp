#pragma once

// The first five steps of a frame: the layers the layout names (with their
// pictures at their media times and the cursor state of their recordings),
// copies of named layers that failed to load (for up to 0.5 s), the layers
// that left the layout fading out (for under 0.5 s), the synthetic cursor and
// the background.

#include <optional>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_render/cursor_track.hpp>
#include <dravel_render/frame.hpp>

namespace dravel_render::video::pipeline::transformers::load {

// Smoothed position 0.6 s ahead, raw position 0.06 s ahead, clicking and
// shape at m.
CursorInfo cursor_info_at(const cursor_track::CursorTrack& track, double m);

// Built-in picture of a recorded cursor shape: 2 the I-beam, 1 the pointing
// hand, every other the arrow.
CursorImageKind cursor_image_for(std::uint8_t shape);

dravel_error::Result<std::optional<Layer>> load_layer(const PipelineContext& context, std::string_view id, double t);

dravel_error::Result<void> load_layers(const PipelineContext& context, Frame& frame);
void preserve_missing_layers(const PipelineContext& context, Frame& frame);
void load_exiting_layers(const PipelineContext& context, Frame& frame);
void load_cursor(const PipelineContext& context, Frame& frame);
void load_backgrounds(const PipelineContext& context, Frame& frame);

} // namespace dravel_render::video::pipeline::transformers::load
