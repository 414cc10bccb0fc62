#pragma once

// The one object through which a render timeline becomes pictures and
// sound: an optional video half and an optional audio half, the installed
// timeline with its duration, and one play position per half. Callers
// install a timeline, seek, and pull output one piece at a time.
//
// One thread at a time; no locks. Timelines are handed over by value; their
// layers and segments are shared, so renderers on other threads may hold the
// same records.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include <dravel_error/error.hpp>
#include <dravel_render/audio.hpp>
#include <dravel_render/pipeline.hpp>
#include <dravel_render/timeline.hpp>

namespace dravel_render::renderer {

enum class RendererKind : std::uint8_t { Audio = 0, Video = 1, AudioAndVideo = 2 };

struct RendererConfig {
    std::optional<std::filesystem::path> deep_filter_model_path;
    std::optional<std::filesystem::path> denoiser_model_path;
    std::optional<dravel_shared_pool::ProducerPool> allocator;
    std::uint32_t frame_rate = 30;
    std::uint32_t width = 1920, height = 1080;
    std::uint32_t sample_rate = 48000;
    float render_scale = 1.0f;
    float decode_scale = 1.0f;
    bool stereo = false;
    bool prefer_speed = false;
    RendererKind kind = RendererKind::AudioAndVideo;
    // How media files are opened (tests put synthetic media here).
    video::pipeline::source::DecoderFactory video_decoder_factory = video::pipeline::source::ffmpeg_decoder_factory();
    audio::DecoderFactory audio_decoder_factory = audio::ffmpeg_decoder_factory();
};

// What an export pulls: a frame or an audio block.
using RenderOutput = std::variant<dravel_sample::VideoSampleHandle, dravel_sample::AudioSampleHandle>;

class Renderer {
public:
    static dravel_error::Result<std::unique_ptr<Renderer>> create(RendererConfig config);

    void set_timeline(timeline::Timeline timeline);
    // A negative time is logged and taken as 0; the video pipeline forgets
    // its previous frame.
    void seek(double time);

    dravel_error::Result<std::optional<video::RenderedVideoFrame>> render_video();
    dravel_error::Result<dravel_sample::VideoSampleHandle> render_video_frame_for_export();
    dravel_error::Result<dravel_sample::AudioSampleHandle> render_audio();
    // The next piece in time order, the frame first on equal times; nothing
    // when both halves are done.
    dravel_error::Result<std::optional<RenderOutput>> render_next();

    video::VideoRenderer* video() const { return video_.get(); }
    audio::AudioRenderer* audio() const { return audio_.get(); }
    std::optional<double> duration() const;

private:
    std::unique_ptr<video::VideoRenderer> video_;
    std::optional<std::pair<timeline::Timeline, double>> timeline_;
    std::unique_ptr<audio::AudioRenderer> audio_;
};

// Seconds to a frame index or sample index, saturating; NaN and negative give 0.
std::uint32_t to_u32(double v);
std::uint64_t to_u64(double v);

} // namespace dravel_render::renderer
