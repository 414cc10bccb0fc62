#pragma once

// The video half of a renderer: one frame per call, drawn by fifteen steps
// on one mutable frame (load, layout, animate, draw), read back into a video
// sample timed {frame index, frame rate}. The frame of the last successful
// call is kept to continue motion, fades and zooms; a reset forgets it.
//
// One thread at a time: the pipeline owns its drawing context.

#include <cstdint>
#include <memory>
#include <optional>

#include <dravel_error/error.hpp>
#include <dravel_render/frame.hpp>
#include <dravel_render/sources.hpp>
#include <dravel_render/surface.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_render::video {

struct VideoRendererConfig {
    std::optional<dravel_shared_pool::ProducerPool> allocator;
    std::uint32_t frame_rate = 30;
    std::uint32_t width = 1920, height = 1080;
    float render_scale = 1.0f;
    float decode_scale = 1.0f;
    pipeline::source::DecoderFactory decoder_factory = pipeline::source::ffmpeg_decoder_factory();
};

struct RenderedVideoFrame {
    dravel_sample::VideoSampleHandle sample;
    pipeline::VideoMetadata metadata;
};

// width / scale truncated toward zero in f32, saturating (NaN gives 0).
std::int32_t render_extent(std::uint32_t size, float scale);

class VideoPipeline {
public:
    static dravel_error::Result<std::unique_ptr<VideoPipeline>> create(VideoRendererConfig config);

    void reset() { previous_frame_.reset(); }
    // Draws the frame of that index; the sample still reports time zero.
    dravel_error::Result<RenderedVideoFrame> render(const timeline::Timeline& timeline, std::uint32_t frame_index);

    bool skip_transitions = false;
    std::int32_t width() const { return W_; }
    std::int32_t height() const { return H_; }
    bool accelerated() const { return surface_->accelerated(); }
    const std::optional<pipeline::Frame>& previous_frame() const { return previous_frame_; }

private:
    VideoPipeline() = default;
    VideoRendererConfig config_;
    std::int32_t W_ = 0, H_ = 0;
    std::unique_ptr<pipeline::source::VideoSourceManager> sources_;
    std::unique_ptr<pipeline::surface::SurfaceManager> surface_;
    std::optional<pipeline::Frame> previous_frame_;
};

class VideoRenderer {
public:
    static dravel_error::Result<std::unique_ptr<VideoRenderer>> create(VideoRendererConfig config);

    // Nothing once frame_index / frame_rate reaches the duration.
    dravel_error::Result<std::optional<RenderedVideoFrame>> render(const timeline::Timeline& timeline, double duration);

    std::unique_ptr<VideoPipeline> pipeline;
    std::uint32_t frame_rate = 30;
    std::uint32_t frame_index = 0;
};

} // namespace dravel_render::video
