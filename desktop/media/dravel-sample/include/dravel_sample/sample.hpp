#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>
#include <dravel_shared_pool/pool.hpp>
#include <dravel_time/time.hpp>

namespace dravel_json {
struct ReadCx;
}

namespace dravel_sample {

using dravel_shared_pool::SharedBufferRef;
using dravel_time::Time;

// ---- video ------------------------------------------------------------------

enum class VideoSampleFormat : std::uint8_t { BGRA = 0, RGBA = 1, NV12 = 2 };
std::string_view debug_text(VideoSampleFormat format);

// One plane as media code sees it: a view into the sample.
struct VideoSamplePlane {
    std::span<const std::byte> data;
    std::uint32_t bytes_per_row = 0;
    // "VideoSamplePlane { data.len(): 16, bytes_per_row: 8 }": counts, never bytes.
    std::string debug_text() const;
};

struct VideoSamplePacketOwnedDataPlane {
    std::vector<std::byte> data;
    std::uint32_t bytes_per_row = 0;
    friend bool operator==(const VideoSamplePacketOwnedDataPlane&, const VideoSamplePacketOwnedDataPlane&) = default;
};

// The byte range [offset, offset + size) of a shared buffer's data.
struct VideoSamplePacketSharedDataPlane {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t bytes_per_row = 0;
    friend bool operator==(const VideoSamplePacketSharedDataPlane&,
                           const VideoSamplePacketSharedDataPlane&) = default;
};

struct VideoSamplePlanes {
    VideoSampleFormat format = VideoSampleFormat::BGRA;
    std::vector<VideoSamplePlane> planes;
};

// Where a frame's bytes lie when they lie in a pooled buffer.
struct VideoSampleShared {
    SharedBufferRef shared_ref;
    std::vector<VideoSamplePacketSharedDataPlane> planes;
    VideoSampleFormat format = VideoSampleFormat::BGRA;
};

class VideoSample;

// The data side of a sample; refers into it.
class VideoSampleData {
public:
    explicit VideoSampleData(const VideoSample& sample) : sample_(&sample) {}
    VideoSamplePlanes planes() const;
    std::optional<VideoSampleShared> shared() const;

private:
    const VideoSample* sample_;
};

// A video frame, read-only, shared between threads through VideoSampleHandle.
class VideoSample {
public:
    virtual ~VideoSample() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual Time time() const = 0;
    VideoSampleData data() const { return VideoSampleData(*this); }
    // "VideoSample: width=2, height=2, time=Time { ... }, format=BGRA, planes=[...]"
    virtual std::string print_text() const;
    // Writes print_text() and a line break to standard output.
    void print() const;

    virtual VideoSamplePlanes data_planes() const = 0;
    virtual std::optional<VideoSampleShared> data_shared() const = 0;
};

using VideoSampleHandle = std::shared_ptr<const VideoSample>;

// A frame held in ordinary memory, as a source makes it before it is shared.
class MemoryVideoSample final : public VideoSample {
public:
    MemoryVideoSample(std::uint32_t width, std::uint32_t height, Time time, VideoSampleFormat format,
                      std::vector<VideoSamplePacketOwnedDataPlane> planes);
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Time time() const override { return time_; }
    VideoSamplePlanes data_planes() const override;
    std::optional<VideoSampleShared> data_shared() const override { return std::nullopt; }

private:
    std::uint32_t width_, height_;
    Time time_;
    VideoSampleFormat format_;
    std::vector<VideoSamplePacketOwnedDataPlane> planes_;
};

struct VideoSamplePacketOwned {
    VideoSampleFormat format = VideoSampleFormat::BGRA;
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    friend bool operator==(const VideoSamplePacketOwned&, const VideoSamplePacketOwned&) = default;
};

struct VideoSamplePacketShared {
    VideoSampleFormat format = VideoSampleFormat::BGRA;
    SharedBufferRef shared_ref;
    std::vector<VideoSamplePacketSharedDataPlane> planes;
    friend bool operator==(const VideoSamplePacketShared&, const VideoSamplePacketShared&) = default;
};

using VideoSamplePacketData = std::variant<VideoSamplePacketOwned, VideoSamplePacketShared>;

struct VideoSamplePacket {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Time time;
    VideoSamplePacketData data;

    static VideoSamplePacket from_sample(const VideoSample& sample);
    // Resolves shared data through the consumer pool; the sample keeps the view.
    dravel_error::Result<VideoSampleHandle> into_sample(const dravel_shared_pool::ConsumerPool& pool) &&;

    friend bool operator==(const VideoSamplePacket&, const VideoSamplePacket&) = default;
};

// Copies the planes back to back into one pooled buffer; an already shared
// sample comes back as it is.
dravel_error::Result<VideoSampleHandle> copy_to_shared(VideoSampleHandle sample,
                                                       const dravel_shared_pool::ProducerPool& pool);

VideoSampleHandle with_time(VideoSampleHandle sample, Time time);

// ---- audio ------------------------------------------------------------------

enum class AudioSampleFormat : std::uint8_t { PackedF32 };

struct AudioSampleChannelLayout {
    enum class Kind : std::uint8_t { Mono, Stereo, Custom };
    Kind kind = Kind::Mono;
    std::uint32_t custom_channels = 0;  // Custom

    static AudioSampleChannelLayout mono() { return {Kind::Mono, 0}; }
    static AudioSampleChannelLayout stereo() { return {Kind::Stereo, 0}; }
    static AudioSampleChannelLayout custom(std::uint32_t n) { return {Kind::Custom, n}; }
    std::uint32_t channels() const { return kind == Kind::Mono ? 1 : kind == Kind::Stereo ? 2 : custom_channels; }
    friend bool operator==(const AudioSampleChannelLayout&, const AudioSampleChannelLayout&) = default;
};

class AudioSample;

class AudioSampleData {
public:
    explicit AudioSampleData(const AudioSample& sample) : sample_(&sample) {}
    std::span<const float> contents() const;
    std::optional<SharedBufferRef> shared_ref() const;

private:
    const AudioSample* sample_;
};

class AudioSample {
public:
    virtual ~AudioSample() = default;
    AudioSampleFormat format() const { return AudioSampleFormat::PackedF32; }
    virtual std::uint32_t sample_rate() const = 0;
    virtual AudioSampleChannelLayout channel_layout() const = 0;
    virtual Time time() const = 0;
    virtual std::uint64_t samples() const = 0;
    AudioSampleData data() const { return AudioSampleData(*this); }
    // Largest absolute value; NaN passed over; 0 for an empty block.
    virtual float peak() const;

    virtual std::span<const float> data_contents() const = 0;
    virtual std::optional<SharedBufferRef> data_shared_ref() const = 0;
};

using AudioSampleHandle = std::shared_ptr<const AudioSample>;

float peak_of(std::span<const float> contents);

// An audio block that owns a plain list of floats.
class VecAudioSample final : public AudioSample {
public:
    VecAudioSample(std::uint32_t sample_rate, AudioSampleChannelLayout layout, Time time, std::uint64_t samples,
                   std::vector<float> contents);
    std::uint32_t sample_rate() const override { return sample_rate_; }
    AudioSampleChannelLayout channel_layout() const override { return layout_; }
    Time time() const override { return time_; }
    std::uint64_t samples() const override { return samples_; }
    std::span<const float> data_contents() const override { return contents_; }
    std::optional<SharedBufferRef> data_shared_ref() const override { return std::nullopt; }

private:
    std::uint32_t sample_rate_;
    AudioSampleChannelLayout layout_;
    Time time_;
    std::uint64_t samples_;
    std::vector<float> contents_;
};

using AudioSamplePacketData = std::variant<std::vector<float>, SharedBufferRef>;

struct AudioSamplePacket {
    std::uint32_t sample_rate = 0;
    AudioSampleChannelLayout channel_layout;
    AudioSampleFormat format = AudioSampleFormat::PackedF32;
    Time time;
    std::uint64_t samples = 0;
    AudioSamplePacketData data;

    static AudioSamplePacket from_sample(const AudioSample& sample);
    dravel_error::Result<AudioSampleHandle> into_sample(const dravel_shared_pool::ConsumerPool& pool) &&;

    // Floats compare as numbers: a NaN makes two packets unequal.
    friend bool operator==(const AudioSamplePacket&, const AudioSamplePacket&) = default;
};

AudioSampleHandle with_time(AudioSampleHandle sample, Time time);

// ---- JSON form of the packets -------------------------------------------------
// Read and written through the records of schema/sample.schema: an object or
// the positional array form, with the engine's error texts.

dravel_json::Value to_json(const VideoSamplePacket& packet);
dravel_json::Value to_json(const AudioSamplePacket& packet);
// Reads a value tree (members sorted, as service messages arrive).
dravel_error::Result<VideoSamplePacket> video_packet_from_json(const dravel_json::Value& value);
dravel_error::Result<AudioSamplePacket> audio_packet_from_json(const dravel_json::Value& value);

// The functions a schema needs to name a packet as an extern type
// (`extern VideoSamplePacket = dravel_sample::VideoSamplePacket in "dravel_sample/sample.hpp"`).
bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, VideoSamplePacket& out);
bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, AudioSamplePacket& out);
void write_json(dravel_json::Value& out, const VideoSamplePacket& v);
void write_json(dravel_json::Value& out, const AudioSamplePacket& v);
void write_json(dravel_json::TextWriter& w, const VideoSamplePacket& v);
void write_json(dravel_json::TextWriter& w, const AudioSamplePacket& v);
void debug_text(std::string& out, const VideoSamplePacket& v);
void debug_text(std::string& out, const AudioSamplePacket& v);

} // namespace dravel_sample
