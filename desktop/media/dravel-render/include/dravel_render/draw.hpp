#pragma once

// The last three steps of a frame: the background, the layers (rounded
// pictures with a drop shadow and, while they move, a motion blur) and the
// cursor, drawn on the pipeline's canvas in that order. They only draw.

#include <optional>

#include <dravel_error/error.hpp>
#include <dravel_gl/gl.hpp>
#include <dravel_render/frame.hpp>

namespace dravel_render::video::pipeline::transformers::render {

struct SamplePaintOptions {
    std::optional<dravel_gl::RectF> source;       // picture pixels; whole picture when absent
    std::optional<dravel_gl::RectF> destination;  // output pixels; (0, 0, w, h) when absent
    std::optional<dravel_gl::DropShadow> drop_shadow;
    std::optional<dravel_gl::MotionBlur> motion_blur;
    float opacity = 1;
    bool mirrored = false;
};

// The draw of a sample's picture: refused with "No sample planes found" or
// "NV12 format is not supported"; the canvas refuses planes that do not hold
// the picture ("Unable to create image from data"). The sample must outlive
// the draw (its pixels are read in place).
dravel_error::Result<dravel_gl::PictureDraw> build_sample_paint(const dravel_sample::VideoSampleHandle& sample,
                                                                const SamplePaintOptions& options);

// Layers and the cursor share this shadow.
dravel_gl::DropShadow standard_shadow();

dravel_error::Result<void> render_background(const PipelineContext& context, const Frame& frame,
                                             dravel_gl::Canvas& canvas);
dravel_error::Result<void> render_layers(const PipelineContext& context, const Frame& frame, dravel_gl::Canvas& canvas);
dravel_error::Result<void> render_cursor(const PipelineContext& context, const Frame& frame, dravel_gl::Canvas& canvas);

} // namespace dravel_render::video::pipeline::transformers::render
