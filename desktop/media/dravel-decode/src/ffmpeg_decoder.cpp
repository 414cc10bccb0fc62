// FFmpegDecoder: libavformat demuxes, libavcodec decodes, libswscale turns
// frames into RGBA, libswresample turns audio into packed float.

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_sample_ffmpeg/convert.hpp>
#include <dravel_sample_ffmpeg/ffmpeg.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "dravel_decode/decoder.hpp"

namespace dravel_decode {

namespace {

using dravel_error::Error;
using dravel_error::Result;
using dravel_error::fail;
using namespace dravel_sample_ffmpeg;

constexpr const char* kTarget = "dravel_decode::ffmpeg";
constexpr const char* kVideoTarget = "dravel_decode::ffmpeg::video";
constexpr const char* kAudioTarget = "dravel_decode::ffmpeg::audio";

// An RGBA frame handed out as a sample; the frame is freed with the last reference.
class FFmpegVideoSample final : public dravel_sample::VideoSample {
public:
    FFmpegVideoSample(FramePtr frame, dravel_time::Time time) : frame_(std::move(frame)), time_(time) {}
    std::uint32_t width() const override { return static_cast<std::uint32_t>(frame_->width); }
    std::uint32_t height() const override { return static_cast<std::uint32_t>(frame_->height); }
    dravel_time::Time time() const override { return time_; }
    dravel_sample::VideoSamplePlanes data_planes() const override
    {
        const auto stride = static_cast<std::size_t>(frame_->linesize[0]);
        const auto* bytes = reinterpret_cast<const std::byte*>(frame_->data[0]);
        dravel_sample::VideoSamplePlanes out{VideoSampleFormat::RGBA, {}};
        out.planes.push_back({{bytes, stride * static_cast<std::size_t>(frame_->height)},
                              static_cast<std::uint32_t>(stride)});
        return out;
    }
    std::optional<dravel_sample::VideoSampleShared> data_shared() const override { return std::nullopt; }

private:
    FramePtr frame_;
    dravel_time::Time time_;
};

class FFmpegAudioSample final : public dravel_sample::AudioSample {
public:
    FFmpegAudioSample(FramePtr frame, dravel_time::Time time) : frame_(std::move(frame)), time_(time) {}
    std::uint32_t sample_rate() const override { return static_cast<std::uint32_t>(frame_->sample_rate); }
    AudioSampleChannelLayout channel_layout() const override
    {
        const int n = frame_->ch_layout.nb_channels;
        if (n == 1) return AudioSampleChannelLayout::mono();
        if (n == 2) return AudioSampleChannelLayout::stereo();
        return AudioSampleChannelLayout::custom(static_cast<std::uint32_t>(std::max(n, 0)));
    }
    dravel_time::Time time() const override { return time_; }
    std::uint64_t samples() const override { return static_cast<std::uint64_t>(frame_->nb_samples); }
    std::span<const float> data_contents() const override
    {
        const auto n = static_cast<std::size_t>(frame_->nb_samples) *
                       static_cast<std::size_t>(std::max(frame_->ch_layout.nb_channels, 0));
        return {reinterpret_cast<const float*>(frame_->data[0]), n};
    }
    std::optional<dravel_shared_pool::SharedBufferRef> data_shared_ref() const override { return std::nullopt; }

private:
    FramePtr frame_;
    dravel_time::Time time_;
};

enum class ReceiveOutcome { Sample, Skipped, NeedsInput, Ended, Failed };

struct Received {
    ReceiveOutcome outcome;
    DecodedSample sample{End{}};
    Error error{};
};

// Releases the decoded frame's buffers at the end of a scope.
struct FrameUnref {
    AVFrame* frame;
    ~FrameUnref() { av_frame_unref(frame); }
};

// float -> u32 by truncation: negative and NaN give 0, too large saturates.
std::uint32_t saturating_u32(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

Result<CodecContextPtr> open_codec(AVStream* stream, const AVCodec* codec, std::uint32_t threads)
{
    if (!codec) return fail(ffmpeg_error(AVERROR_DECODER_NOT_FOUND));
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return fail(ffmpeg_error(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (rc < 0) return fail(ffmpeg_error(rc));
    ctx->time_base = stream->time_base.num == 0 ? AVRational{0, 1} : stream->time_base;
    ctx->pkt_timebase = ctx->time_base;
    ctx->thread_count = static_cast<int>(std::min<std::uint32_t>(threads, 64));  // 0: one per core
    rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) return fail(ffmpeg_error(rc));
    return ctx;
}

struct VideoPart {
    int stream_index = -1;
    AVStream* stream = nullptr;
    CodecContextPtr codec;
    SwsPtr scaler;
    int src_width = 0, src_height = 0;
    AVPixelFormat src_format = AV_PIX_FMT_NONE;
    int dst_width = 0, dst_height = 0;
    float scale = 1.0f;
    std::optional<dravel_shared_pool::ProducerPool> pool;
    bool ended = false;
};

struct AudioPart {
    int stream_index = -1;
    AVStream* stream = nullptr;
    CodecContextPtr codec;
    SwrPtr resampler;
    AVChannelLayout out_layout{};
    int out_rate = 0;
    std::int64_t next_time = 0;
    std::int64_t delay = 0;
    bool snapping = true;
    bool ended = false;

    ~AudioPart() { av_channel_layout_uninit(&out_layout); }
};

class FFmpegDecoder final : public Decoder {
public:
    static Result<std::unique_ptr<Decoder>> open(DecoderOptions options);

    Result<void> seek(double time) override;
    Result<DecodedSample> next_sample() override;
    double duration() const override { return duration_; }
    bool has_video() const override { return video_.has_value(); }
    bool has_audio() const override { return audio_.has_value(); }
    void log_diagnostics() const override;

private:
    Result<void> build_scaler(int width, int height, AVPixelFormat format);
    Result<void> build_resampler();
    // Takes the next frame from `codec` into decoded_ with its time in the stream's time base;
    // Sample (with no sample yet) when there is one to convert, else the outcome to report.
    Received receive_frame(AVCodecContext* codec, std::string_view kind, std::int64_t& pts);
    Received receive_video();
    Received receive_audio();
    // Receives from the video decoder first, or from the audio decoder first after an audio
    // packet; the other is asked only once the first has ended. nullopt: read the next packet.
    std::optional<Result<DecodedSample>> drain(bool audio_first);
    Result<void> send_eof();

    std::filesystem::path path_;
    InputPtr input_;
    PacketPtr packet_ = alloc_packet();
    FramePtr decoded_ = alloc_frame();
    std::optional<VideoPart> video_;
    std::optional<AudioPart> audio_;
    double duration_ = 0.0;
    double seek_target_ = 0.0;
};

Result<std::unique_ptr<Decoder>> FFmpegDecoder::open(DecoderOptions options)
{
    std::error_code ec;
    if (!std::filesystem::exists(options.path, ec) || ec) return fail("Input file does not exist");
    DRAVEL_INFO(kTarget, "Using FFmpegDecoder for asset: {}", options.path.string());

    auto input = open_input(options.path);
    if (!input) return fail(input.error());

    auto decoder = std::make_unique<FFmpegDecoder>();
    decoder->path_ = options.path;
    decoder->input_ = std::move(*input);
    AVFormatContext* fmt = decoder->input_.get();

    const AVCodec* codec = nullptr;
    int index = options.audio_only ? AVERROR_STREAM_NOT_FOUND
                                   : av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index >= 0 && static_cast<unsigned>(index) < fmt->nb_streams) {
        const auto& formats = options.video.output_formats;
        if (std::find(formats.begin(), formats.end(), VideoSampleFormat::RGBA) == formats.end())
            return fail("Unsupported video format: this decoder produces RGBA only");
        VideoPart part;
        part.stream_index = index;
        part.stream = fmt->streams[index];
        auto ctx = open_codec(part.stream, codec, options.video.threads);
        if (!ctx) return fail(ctx.error());
        part.codec = std::move(*ctx);
        part.codec->framerate = av_guess_frame_rate(fmt, part.stream, nullptr);
        part.scale = options.video.scale;
        part.pool = std::move(options.shared_pool);
        decoder->video_ = std::move(part);
        // A stream whose size or pixel format is only known from its first frame
        // gets its scaler then (the same path as a change mid-stream).
        const AVCodecContext* c = decoder->video_->codec.get();
        if (c->pix_fmt != AV_PIX_FMT_NONE || c->width != 0 || c->height != 0) {
            auto scaler = decoder->build_scaler(c->width, c->height, c->pix_fmt);
            if (!scaler) return fail(scaler.error());
        }
    }

    codec = nullptr;
    index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index >= 0 && static_cast<unsigned>(index) < fmt->nb_streams) {
        AudioPart& part = decoder->audio_.emplace();
        part.stream_index = index;
        part.stream = fmt->streams[index];
        auto ctx = open_codec(part.stream, codec, 1);
        if (!ctx) return fail(ctx.error());
        part.codec = std::move(*ctx);
        if (part.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            const int n = part.codec->ch_layout.nb_channels;
            av_channel_layout_uninit(&part.codec->ch_layout);
            av_channel_layout_default(&part.codec->ch_layout, n);
        }
        const auto channels = options.audio.channel_layout.channels();
        if (channels == 0 || channels > 64) return fail(fmt::format("Unsupported output channel count: {}", channels));
        if (options.audio.sample_rate == 0 || options.audio.sample_rate > 1'000'000)
            return fail(fmt::format("Unsupported output sample rate: {}", options.audio.sample_rate));
        av_channel_layout_default(&part.out_layout, static_cast<int>(channels));
        part.out_rate = static_cast<int>(options.audio.sample_rate);
        part.snapping = !options.audio.raw_timestamps;
        auto resampler = decoder->build_resampler();
        if (!resampler) return fail(resampler.error());
    }

    decoder->duration_ = fmt->duration == AV_NOPTS_VALUE || fmt->duration < 0
                             ? 0.0
                             : static_cast<double>(fmt->duration) / AV_TIME_BASE;
    return std::unique_ptr<Decoder>(std::move(decoder));
}

Result<void> FFmpegDecoder::build_scaler(int width, int height, AVPixelFormat format)
{
    VideoPart& v = *video_;
    const std::uint32_t dw = saturating_u32(static_cast<float>(width) / v.scale);
    const std::uint32_t dh = saturating_u32(static_cast<float>(height) / v.scale);
    // Sizes come from the file: refuse what FFmpeg could not allocate.
    if (format == AV_PIX_FMT_NONE || !sws_isSupportedInput(format))
        return fail(fmt::format("Unsupported pixel format {}", pixel_format_name(format)));
    if (width <= 0 || height <= 0 || dw == 0 || dh == 0 || dw > 16384 || dh > 16384 ||
        av_image_check_size(dw, dh, 0, nullptr) < 0)
        return fail(fmt::format("Unsupported video size {}x{} scaled to {}x{}", width, height, dw, dh));
    SwsContext* sws = sws_getContext(width, height, format, static_cast<int>(dw), static_cast<int>(dh),
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return fail(fmt::format("Failed to create scaler from {}x{} {}", width, height, pixel_format_name(format)));
    v.scaler.reset(sws);
    v.src_width = width;
    v.src_height = height;
    v.src_format = format;
    v.dst_width = static_cast<int>(dw);
    v.dst_height = static_cast<int>(dh);
    return {};
}

Result<void> FFmpegDecoder::build_resampler()
{
    AudioPart& a = *audio_;
    AVCodecContext* c = a.codec.get();
    if (c->sample_rate <= 0 || c->ch_layout.nb_channels <= 0 || c->sample_fmt == AV_SAMPLE_FMT_NONE)
        return fail(fmt::format("Unsupported audio stream: {} Hz, {} channels", c->sample_rate,
                                c->ch_layout.nb_channels));
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &a.out_layout, AV_SAMPLE_FMT_FLT, a.out_rate, &c->ch_layout, c->sample_fmt,
                                 c->sample_rate, 0, nullptr);
    SwrPtr swr(raw);
    if (rc < 0) return fail(ffmpeg_error(rc));
    rc = swr_init(swr.get());
    if (rc < 0) return fail(ffmpeg_error(rc));
    a.resampler = std::move(swr);
    return {};
}

Result<void> FFmpegDecoder::seek(double time)
{
    if (time < 0.0) {
        DRAVEL_WARN(kTarget, "Time must be >= 0 for seeking, but received {}", time);
        time = 0.0;
    }
    std::int64_t ts = 0;
    const double us = time * 1'000'000.0;
    if (std::isnan(us)) ts = 0;
    else if (us >= 9.2233720368547758e18) ts = std::numeric_limits<std::int64_t>::max();
    else ts = static_cast<std::int64_t>(us);
    const std::int64_t lo = ts > std::numeric_limits<std::int64_t>::min() + 100 ? ts - 100 : ts;
    int rc = avformat_seek_file(input_.get(), -1, lo, ts, ts, 0);
    if (rc < 0) return fail(ffmpeg_error(rc));
    seek_target_ = std::isnan(time) ? 0.0 : time;
    if (video_) {
        avcodec_flush_buffers(video_->codec.get());
        video_->ended = false;
    }
    if (audio_) {
        avcodec_flush_buffers(audio_->codec.get());
        audio_->ended = false;
        // Samples buffered from before the seek belong to the old position.
        auto reset = build_resampler();
        if (!reset) return reset;
        audio_->delay = 0;
    }
    return {};
}

Result<void> FFmpegDecoder::send_eof()
{
    if (video_) {
        int rc = avcodec_send_packet(video_->codec.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) return fail(ffmpeg_error("Failed to send EOF to video decoder.", rc));
    }
    if (audio_) {
        int rc = avcodec_send_packet(audio_->codec.get(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) return fail(ffmpeg_error("Failed to send EOF to audio decoder.", rc));
    }
    return {};
}

Received FFmpegDecoder::receive_frame(AVCodecContext* codec, std::string_view kind, std::int64_t& pts)
{
    AVFrame* frame = decoded_.get();
    const int rc = avcodec_receive_frame(codec, frame);
    if (rc == AVERROR_EOF) return {ReceiveOutcome::Ended};
    if (rc == AVERROR(EAGAIN)) return {ReceiveOutcome::NeedsInput};
    if (rc < 0) return {ReceiveOutcome::Failed, {}, ffmpeg_error(rc)};

    pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return {ReceiveOutcome::Failed, {}, Error(fmt::format("No PTS for {} frame", kind))};
    // Frame times are in the stream's time base (the codec may rewrite its own on open).
    const AVRational tb = codec->pkt_timebase;
    if (tb.num == 0 || tb.den == 0)
        return {ReceiveOutcome::Failed, {}, Error(fmt::format("No time base for {} frame", kind))};
    const double seconds = static_cast<double>(pts) * tb.num / tb.den;
    if (seek_target_ > seconds) return {ReceiveOutcome::Skipped};
    return {ReceiveOutcome::Sample};
}

Received FFmpegDecoder::receive_video()
{
    VideoPart& v = *video_;
    AVFrame* frame = decoded_.get();
    FrameUnref unref{frame};
    std::int64_t pts = 0;
    Received got = receive_frame(v.codec.get(), "video", pts);
    if (got.outcome != ReceiveOutcome::Sample) return got;
    const AVRational tb = v.codec->pkt_timebase;

    if (frame->width != v.src_width || frame->height != v.src_height || frame->format != v.src_format) {
        DRAVEL_DEBUG(kVideoTarget, "Frame size changed from {}x{} to {}x{}, rebuilding the scaler", v.src_width,
                     v.src_height, frame->width, frame->height);
        auto rebuilt = build_scaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format));
        if (!rebuilt) return {ReceiveOutcome::Failed, {}, rebuilt.error()};
    }

    FramePtr out = alloc_frame();
    out->format = AV_PIX_FMT_RGBA;
    out->width = v.dst_width;
    out->height = v.dst_height;
    int rc = av_frame_get_buffer(out.get(), 32);
    if (rc < 0) return {ReceiveOutcome::Failed, {}, ffmpeg_error(rc)};
    rc = sws_scale(v.scaler.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    if (rc < 0) return {ReceiveOutcome::Failed, {}, ffmpeg_error(rc)};

    // value * num / den seconds; a product beyond 64 bits cannot be a media time.
    std::int64_t value = 0;
    if (__builtin_mul_overflow(pts, static_cast<std::int64_t>(tb.num), &value))
        return {ReceiveOutcome::Failed, {}, Error("Video frame time out of range")};
    VideoSampleHandle sample = std::make_shared<FFmpegVideoSample>(std::move(out), dravel_time::Time{value, tb.den});
    if (v.pool) {
        auto shared = dravel_sample::copy_to_shared(sample, *v.pool);
        if (!shared) return {ReceiveOutcome::Failed, {}, shared.error()};
        sample = std::move(*shared);
    }
    return {ReceiveOutcome::Sample, std::move(sample)};
}

Received FFmpegDecoder::receive_audio()
{
    AudioPart& a = *audio_;
    AVFrame* frame = decoded_.get();
    FrameUnref unref{frame};
    std::int64_t pts = 0;
    Received got = receive_frame(a.codec.get(), "audio", pts);
    if (got.outcome != ReceiveOutcome::Sample) return got;
    if (frame->sample_rate <= 0 || frame->nb_samples < 0)
        return {ReceiveOutcome::Failed, {}, Error("Failed to resample audio frame")};

    const double ratio = static_cast<double>(a.out_rate) / frame->sample_rate;
    std::uint64_t capacity = static_cast<std::uint64_t>(frame->nb_samples);
    if (ratio >= 1.0) {
        const double c = ratio * frame->nb_samples + 10.0;
        capacity = c >= 2147483647.0 ? 2147483647u : static_cast<std::uint64_t>(c);
    }
    FramePtr out = alloc_frame();
    out->format = AV_SAMPLE_FMT_FLT;
    out->sample_rate = a.out_rate;
    out->nb_samples = static_cast<int>(std::min<std::uint64_t>(capacity, 2147483647u));
    av_channel_layout_copy(&out->ch_layout, &a.out_layout);
    int rc = av_frame_get_buffer(out.get(), 0);
    if (rc < 0) return {ReceiveOutcome::Failed, {}, ffmpeg_error(rc)};
    rc = swr_convert_frame(a.resampler.get(), out.get(), frame);
    if (rc == AVERROR_INPUT_CHANGED) {
        // The stream changed its rate or layout mid-way: follow it.
        rc = swr_config_frame(a.resampler.get(), out.get(), frame);
        if (rc >= 0) rc = swr_init(a.resampler.get());
        if (rc >= 0) rc = swr_convert_frame(a.resampler.get(), out.get(), frame);
    }
    if (rc < 0) return {ReceiveOutcome::Failed, {}, ffmpeg_error("Failed to resample audio frame", rc)};

    std::int64_t start =
        av_rescale_q_rnd(pts, a.stream->time_base, AVRational{1, a.out_rate},
                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)) -
        a.delay;
    const std::int64_t held = swr_get_delay(a.resampler.get(), a.out_rate);
    if (held != 0) a.delay = held;
    if (a.snapping && std::llabs(a.next_time - start) < 2) start = a.next_time;
    a.next_time = start + out->nb_samples;
    AudioSampleHandle sample =
        std::make_shared<FFmpegAudioSample>(std::move(out), dravel_time::Time{start, a.out_rate});
    return {ReceiveOutcome::Sample, std::move(sample)};
}

std::optional<Result<DecodedSample>> FFmpegDecoder::drain(bool audio_first)
{
    for (const bool audio : {audio_first, !audio_first}) {
        if (audio ? !audio_ : !video_) continue;
        Received got = audio ? receive_audio() : receive_video();
        switch (got.outcome) {
        case ReceiveOutcome::Sample: return std::move(got.sample);
        case ReceiveOutcome::Failed: return fail(std::move(got.error));
        case ReceiveOutcome::Skipped:
        case ReceiveOutcome::NeedsInput: return std::nullopt;
        case ReceiveOutcome::Ended: break;
        }
    }
    return DecodedSample(End{});
}

Result<DecodedSample> FFmpegDecoder::next_sample()
{
    AVPacket* pkt = packet_.get();
    while (true) {
        bool audio_first = false;
        int rc = av_read_frame(input_.get(), pkt);
        if (rc == AVERROR_EOF) {
            auto eof = send_eof();
            if (!eof) return fail(eof.error());
        } else if (rc < 0) {
            return fail(ffmpeg_error(rc));
        } else {
            PacketUnref unref{pkt};
            if (video_ && pkt->stream_index == video_->stream_index) {
                rc = avcodec_send_packet(video_->codec.get(), pkt);
                if (rc < 0 && rc != AVERROR(EAGAIN))
                    return fail(ffmpeg_error("Failed to send packet to video decoder.", rc));
            } else if (audio_ && pkt->stream_index == audio_->stream_index) {
                rc = avcodec_send_packet(audio_->codec.get(), pkt);
                if (rc < 0 && rc != AVERROR(EAGAIN))
                    return fail(ffmpeg_error("Failed to send packet to audio decoder.", rc));
                audio_first = true;
            } else {
                // Another stream (data, subtitles, a further audio track): not ours to decode.
                continue;
            }
        }
        if (auto result = drain(audio_first)) return std::move(*result);
    }
}

void FFmpegDecoder::log_diagnostics() const
{
    DRAVEL_INFO(kTarget, "Decoder diagnostics:");
    DRAVEL_INFO(kTarget, " - Input file: {}", path_.string());
    DRAVEL_INFO(kTarget, " - Duration: {} seconds", duration_);
    if (video_) {
        DRAVEL_INFO(kVideoTarget, " - Video diagnostics:");
        DRAVEL_INFO(kVideoTarget, "  - Stream index: {}", video_->stream_index);
    }
    if (audio_) {
        DRAVEL_INFO(kAudioTarget, " - Audio diagnostics:");
        DRAVEL_INFO(kAudioTarget, "  - Stream index: {}", audio_->stream_index);
    }
}

} // namespace

Result<std::unique_ptr<Decoder>> create_decoder(DecoderOptions options) { return FFmpegDecoder::open(std::move(options)); }

} // namespace dravel_decode
