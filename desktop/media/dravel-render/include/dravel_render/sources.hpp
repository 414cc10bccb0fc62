#pragma once

// Where every picture of a frame comes from. A source answers one question:
// which picture belongs to time t. Video files are decoded on a worker thread
// of their own that reads a few samples ahead; image files and the built-in
// cursor pictures are decoded once; black pictures are made on the spot.
// The manager creates a source the first time its content is asked for,
// shares it, and frees it after more than 30 s without use.
//
// Threads: the manager and the sources may be called from several threads;
// each map and each video source has its own lock, held for a whole request.
// The worker thread owns its decoder and meets the source only through its
// bounded request queue (10 requests) and one-shot replies.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_render/cursor_track.hpp>
#include <dravel_render/frame.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_sample/sample.hpp>

namespace dravel_decode {
class Decoder;
}

namespace dravel_render::video::pipeline::source {

using dravel_sample::VideoSampleHandle;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// A still picture, 8-bit RGBA premultiplied, rows back to back.
struct StaticPicture {
    std::shared_ptr<const std::vector<std::byte>> pixels;
    std::uint32_t width = 0, height = 0;

    VideoSampleHandle sample() const;
};

StaticPicture black_picture(std::uint32_t width, std::uint32_t height);
// PNG or JPEG by the file name's extension.
dravel_error::Result<StaticPicture> open_image(const std::filesystem::path& path);
// One of the built-in cursor pictures.
dravel_error::Result<StaticPicture> cursor_picture(CursorImageKind kind);

// ---- video files ----------------------------------------------------------

struct DecoderOptions {
    std::filesystem::path path;
    float scale = 1.0f;
};

// How a worker opens its decoder; tests put synthetic media in its place.
using DecoderFactory = std::function<dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>>(const DecoderOptions&)>;
DecoderFactory ffmpeg_decoder_factory();

enum class ClosestKind { Found, Lagging, Ahead };
struct ClosestSample {
    ClosestKind kind = ClosestKind::Found;
    VideoSampleHandle sample;  // Found
    double distance = 0;       // Lagging, Ahead
    // "Found(\"1.5\")", "Lagging(0.5)", "Ahead(1.0)"
    std::string debug_text() const;
};

struct DecodeWorker;

struct VideoSourceState {
    std::deque<VideoSampleHandle> buffer;  // decode order, oldest first, at most 10
    std::shared_ptr<DecodeWorker> worker;
    bool eof = false;
};

// The classification of t against the buffered samples; "Unable to find
// closest sample" (after the debug dump) when none fits.
dravel_error::Result<ClosestSample> find_closest_sample(VideoSourceState& state, double t);
void dump_debug_info(VideoSourceState& state, std::string_view label, double t);

class VideoSource {
public:
    // Starts the decode worker "decode-worker-<file name>". A cursor track
    // that cannot be opened is logged and the source goes on without one.
    static dravel_error::Result<std::shared_ptr<VideoSource>> create(const timeline::video_kind::Video& content,
                                                                     float scale, DecoderFactory factory,
                                                                     Clock clock = {});
    ~VideoSource();

    dravel_error::Result<VideoSampleHandle> frame_at(double t);
    const std::shared_ptr<const cursor_track::CursorTrack>& cursor() const { return cursor_; }
    bool requires_synthetic_cursor() const { return requires_synthetic_cursor_; }

private:
    VideoSource() = default;
    dravel_error::Result<void> seek_before(double t);
    dravel_error::Result<void> read_until(double t);
    dravel_error::Result<VideoSampleHandle> read_sample();
    dravel_error::Result<VideoSampleHandle> serve(double t);
    void restart_worker_if_ended();

    DecoderOptions options_;
    DecoderFactory factory_;
    Clock clock_;
    std::shared_ptr<const cursor_track::CursorTrack> cursor_;
    bool requires_synthetic_cursor_ = false;
    std::mutex mutex_;  // guards state_ and last_start_
    VideoSourceState state_;
    std::chrono::steady_clock::time_point last_start_{};
};

using PipelineSourceKind =
    std::variant<StaticPicture /* Black */, StaticPicture /* Image */, std::shared_ptr<VideoSource>,
                 StaticPicture /* Cursor */>;

class PipelineSource {
public:
    enum class Kind { Black, Image, Video, Cursor };
    static std::shared_ptr<PipelineSource> black(std::uint32_t width, std::uint32_t height);
    static std::shared_ptr<PipelineSource> image(StaticPicture picture);
    static std::shared_ptr<PipelineSource> video(std::shared_ptr<VideoSource> source);
    static dravel_error::Result<std::shared_ptr<PipelineSource>> cursor(CursorImageKind kind);

    Kind kind() const { return kind_; }
    // Static kinds ignore the time.
    dravel_error::Result<VideoSampleHandle> frame_at(double t) const;
    VideoSource* video_source() const { return video_.get(); }

private:
    Kind kind_ = Kind::Black;
    StaticPicture picture_;
    // Static kinds hand out this one sample, so that the drawing layer
    // keeps the picture uploaded from frame to frame.
    VideoSampleHandle sample_;
    std::shared_ptr<VideoSource> video_;
};

class VideoSourceManager {
public:
    explicit VideoSourceManager(float scale, DecoderFactory factory = ffmpeg_decoder_factory(), Clock clock = {});

    dravel_error::Result<std::shared_ptr<PipelineSource>> get_or_create(const timeline::VideoSegmentKind& kind);
    dravel_error::Result<std::shared_ptr<PipelineSource>> get_or_create_cursor(CursorImageKind kind);

    float scale() const { return scale_; }

private:
    struct Entry {
        timeline::VideoSegmentKind key;
        std::shared_ptr<PipelineSource> source;
        std::chrono::steady_clock::time_point last_used;
    };
    struct CursorEntry {
        std::shared_ptr<PipelineSource> source;
        std::chrono::steady_clock::time_point last_used;
    };

    float scale_;
    DecoderFactory factory_;
    Clock clock_;
    std::mutex video_mutex_;
    std::vector<Entry> video_sources_;
    std::mutex cursor_mutex_;
    std::map<CursorImageKind, CursorEntry> cursor_sources_;
};

} // namespace dravel_render::video::pipeline::source
