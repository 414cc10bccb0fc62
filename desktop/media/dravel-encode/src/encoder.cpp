// The FFmpeg encoder: a stream router that waits for the first sample of
// every enabled stream, then one stream encoder per stream writing into one
// output context.

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_sample_ffmpeg/convert.hpp>
#include <dravel_sample_ffmpeg/ffmpeg.hpp>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include "dravel_encode/encoder.hpp"

namespace dravel_encode {

using dravel_error::Error;
using dravel_error::Result;
using dravel_error::fail;
using dravel_sample::AudioSampleHandle;
using dravel_sample::VideoSampleFormat;
using dravel_sample::VideoSampleHandle;
using dravel_time::Time;
using namespace dravel_sample_ffmpeg;

std::string_view to_string(AudioCodec codec) { return codec == AudioCodec::Aac ? "Aac" : "Wav"; }
std::string_view to_string(VideoCodec) { return "H264"; }

std::int64_t video_bit_rate(EncoderQuality quality)
{
    switch (quality) {
    case EncoderQuality::Low: return 5'000'000;
    case EncoderQuality::Medium: return 15'000'000;
    case EncoderQuality::High: return 30'000'000;
    }
    return 30'000'000;
}

std::int64_t audio_bit_rate(EncoderQuality quality)
{
    switch (quality) {
    case EncoderQuality::Low: return 50'000;
    case EncoderQuality::Medium: return 100'000;
    case EncoderQuality::High: return 180'000;
    }
    return 180'000;
}

namespace {

constexpr const char* kTarget = "dravel_encode";
constexpr const char* kVideoTarget = "dravel_encode::ffmpeg::video";
constexpr const char* kAudioTarget = "dravel_encode::ffmpeg::audio";
constexpr AVRational kVideoTimeBase{1, 120};

// A time of another timescale brought onto `timescale` (nearest tick).
std::int64_t on_timescale(const Time& t, std::int32_t timescale)
{
    if (t.timescale == timescale || t.timescale <= 0) return t.value;
    return av_rescale_q(t.value, AVRational{1, t.timescale}, AVRational{1, timescale});
}

// Receives every packet the codec has ready and writes it. Ends with success
// when the codec wants input, has ended or fails to give a packet.
// Hands every packet the codec has ready, in the stream's time base, to
// `take` (which may move its data away).
template <class Take>
Result<void> for_each_packet(AVCodecContext* codec, int stream_index, AVRational codec_tb,
                             std::optional<AVRational> stream_tb, AVPacket* packet, Take take)
{
    while (avcodec_receive_packet(codec, packet) >= 0) {
        PacketUnref unref{packet};
        if (!stream_tb) return fail("Could not get time base from stream, did you recalibrate it?");
        packet->stream_index = stream_index;
        av_packet_rescale_ts(packet, codec_tb, *stream_tb);
        if (packet->size == 0) return fail(ffmpeg_error(AVERROR_INVALIDDATA));
        auto taken = take(packet);
        if (!taken) return taken;
    }
    return {};
}

Result<void> drain_packets(AVCodecContext* codec, AVFormatContext* output, int stream_index, AVRational codec_tb,
                           std::optional<AVRational> stream_tb, AVPacket* packet)
{
    return for_each_packet(codec, stream_index, codec_tb, stream_tb, packet, [&](AVPacket* p) -> Result<void> {
        int rc = av_interleaved_write_frame(output, p);
        if (rc < 0) return fail(ffmpeg_error(rc));
        return {};
    });
}

struct EncoderCodec {
    const AVCodec* codec;
    CodecContextPtr context;
};

// The encoder for `id` with a fresh context for it; `format` names it in the error.
Result<EncoderCodec> find_encoder(AVCodecID id, std::string_view format)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return fail(fmt::format("Could not find codec for format {}", format));
    if (!av_codec_is_encoder(codec)) return fail(ffmpeg_error(AVERROR_ENCODER_NOT_FOUND));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return fail(ffmpeg_error(AVERROR(ENOMEM)));
    return EncoderCodec{codec, std::move(context)};
}

// Adds the output stream an opened codec writes into, with the codec's parameters.
Result<void> add_stream(AVFormatContext* output, const AVCodecContext* codec, AVRational time_base)
{
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream) return fail(ffmpeg_error(AVERROR(ENOMEM)));
    const int rc = avcodec_parameters_from_context(stream->codecpar, codec);
    if (rc < 0) return fail(ffmpeg_error(rc));
    stream->time_base = time_base;
    return {};
}

struct VideoStreamSettings {
    Time start;
    AVRational time_base;
    int stream_index = 0;
    std::uint32_t width = 0, height = 0;
    VideoSampleFormat format = VideoSampleFormat::BGRA;
    EncoderQuality quality = EncoderQuality::High;
    bool global_header = false;
    // Live output (fragments written as frames come): no frame reordering,
    // since a fragmented file has no edit list to take the reorder delay back
    // and frames of a screen may lie seconds apart; and a preset that keeps
    // up with capture.
    bool live = false;
};

class VideoStreamEncoder {
public:
    static Result<std::unique_ptr<VideoStreamEncoder>> create(const VideoStreamSettings& settings, AVFormatContext* output)
    {
        auto found = find_encoder(AV_CODEC_ID_H264, to_string(VideoCodec::H264));
        if (!found) return fail(found.error());
        const AVCodec* codec = found->codec;
        auto enc = std::unique_ptr<VideoStreamEncoder>(new VideoStreamEncoder(settings, output));
        enc->codec_ = std::move(found->context);
        AVCodecContext* c = enc->codec_.get();
        if ((settings.width & 1) || (settings.height & 1))
            DRAVEL_WARN(kVideoTarget, "using adjusted width and height for window, this might result in artifacts");
        // H.264 in 4:2:0 needs even sizes: an odd side grows by one pixel.
        c->width = static_cast<int>(settings.width + (settings.width & 1));
        c->height = static_cast<int>(settings.height + (settings.height & 1));
        c->pix_fmt = settings.format == VideoSampleFormat::NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        c->bit_rate = video_bit_rate(settings.quality);
        c->time_base = kVideoTimeBase;
        if (settings.global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* codec_options = nullptr;
        if (settings.live) {
            c->max_b_frames = 0;
            // Key frames often enough (every 30 frames) for fragments to close at least once a second.
            c->gop_size = 30;
            av_dict_set(&codec_options, "preset", "veryfast", 0);
            // No look-ahead: each frame leaves the encoder at once, so a screen
            // that changes rarely still reaches the file.
            av_dict_set(&codec_options, "tune", "zerolatency", 0);
        }
        int rc = avcodec_open2(c, codec, &codec_options);
        av_dict_free(&codec_options);
        if (rc < 0) return fail(ffmpeg_error(rc));

        enc->src_format_ = pixel_format(settings.format);
        if (enc->src_format_ != c->pix_fmt || static_cast<int>(settings.width) != c->width ||
            static_cast<int>(settings.height) != c->height) {
            DRAVEL_WARN(kVideoTarget, "Encoding requires explicit conversion, this will require more resources:");
            if (static_cast<int>(settings.width) != c->width || static_cast<int>(settings.height) != c->height)
                DRAVEL_WARN(kVideoTarget,
                            " - width and height are different from the encoder's ({}x{}) vs target ({}x{})",
                            settings.width, settings.height, c->width, c->height);
            if (enc->src_format_ != c->pix_fmt)
                DRAVEL_WARN(kVideoTarget, " - pixel format is different from the encoder's (source={}, target={})",
                            pixel_format_name(enc->src_format_), pixel_format_name(c->pix_fmt));
            enc->converter_.reset(sws_getContext(static_cast<int>(settings.width), static_cast<int>(settings.height),
                                                 enc->src_format_, c->width, c->height, c->pix_fmt, SWS_POINT, nullptr,
                                                 nullptr, nullptr));
            if (!enc->converter_) return fail("Could not create the pixel format converter");
        }

        auto stream = add_stream(output, c, kVideoTimeBase);
        if (!stream) return fail(stream.error());
        return enc;
    }

    // Called once the header is written: the container may have changed the stream's time base.
    Result<void> set_output_time_base()
    {
        const auto index = static_cast<unsigned>(settings_.stream_index);
        if (index >= output_->nb_streams) return fail(fmt::format("Could not get stream with index {}", index));
        const AVRational tb = output_->streams[index]->time_base;
        if (tb.num != 0) stream_tb_ = tb;
        return {};
    }

    Result<void> encode(const VideoSampleHandle& sample)
    {
        ++total_frames_;
        const auto now = std::chrono::steady_clock::now();
        if (now - stats_timer_ >= std::chrono::seconds(2)) {
            DRAVEL_INFO(kVideoTarget, "Video Encoder Stats: total_frames={}, skipped_frames={}, compensated_frames={}",
                        total_frames_, skipped_frames_, compensated_frames_);
            stats_timer_ = now;
        }

        FramePtr wrapped = video_sample_to_frame(*sample);
        FramePtr converted;
        AVFrame* frame = wrapped.get();
        if (converter_) {
            if (wrapped->width != static_cast<int>(settings_.width) ||
                wrapped->height != static_cast<int>(settings_.height) || wrapped->format != src_format_)
                return fail(Error(fmt::format("frame is {}x{} {}, the converter takes {}x{} {}", wrapped->width,
                                              wrapped->height, pixel_format_name(AVPixelFormat(wrapped->format)),
                                              settings_.width, settings_.height, pixel_format_name(src_format_)))
                                .context("Could not convert pixel format for encoding"));
            converted = alloc_frame();
            converted->format = codec_->pix_fmt;
            converted->width = codec_->width;
            converted->height = codec_->height;
            int rc = av_frame_get_buffer(converted.get(), 32);
            if (rc < 0) return fail(ffmpeg_error("Could not convert pixel format for encoding", rc));
            rc = sws_scale(converter_.get(), wrapped->data, wrapped->linesize, 0, wrapped->height, converted->data,
                           converted->linesize);
            if (rc < 0) return fail(ffmpeg_error("Could not convert pixel format for encoding", rc));
            frame = converted.get();
        } else if (wrapped->width != codec_->width || wrapped->height != codec_->height ||
                   wrapped->format != codec_->pix_fmt) {
            return fail("Could not convert pixel format for encoding");
        }

        const std::int32_t timescale = settings_.time_base.den;
        const std::int64_t relative = on_timescale(sample->time(), timescale) - settings_.start.value;
        std::int64_t pts = av_rescale_q(relative, settings_.time_base, kVideoTimeBase);
        if (pts > last_pts_) {
            compensating_ = false;
        } else if (compensating_) {
            ++skipped_frames_;
            return {};
        } else {
            DRAVEL_WARN(kVideoTarget,
                        "PTS is not monotonic, compensating (received {}, setting {}) (original {} timebase "
                        "Rational({}/{}))",
                        pts, last_pts_ + 1, relative, settings_.time_base.num, settings_.time_base.den);
            compensating_ = true;
            ++compensated_frames_;
            pts = last_pts_ + 1;
        }
        last_pts_ = pts;
        frame->pts = pts;
        sent_at_ = now;
        int rc = avcodec_send_frame(codec_.get(), frame);
        if (rc < 0) return fail(ffmpeg_error(rc));
        return drain();
    }

    Result<void> finish()
    {
        int rc = avcodec_send_frame(codec_.get(), nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        auto drained = drain();
        if (!drained) return drained;
        // The last frame has no successor to measure it by: the muxer gives
        // it the duration of the frame before, as it does for any file.
        return has_held_ ? write_held() : Result<void>{};
    }

    // Live output: writes the held-back newest frame. Its successor is not
    // known yet; the frame has been the current picture since it was sent,
    // so it lasts until `now`, but no longer than the frame before it: a
    // stream that stops short (a pause) would otherwise find its next frames
    // inside that span. A later frame that still would start inside it
    // starts at its end instead. Returns whether a frame was written.
    Result<bool> write_out(std::chrono::steady_clock::time_point now)
    {
        if (!has_held_) return false;
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now - held_sent_at_).count();
        held_->duration = std::clamp<std::int64_t>(av_rescale_q(waited, AV_TIME_BASE_Q, *stream_tb_), 1,
                                                   std::max<std::int64_t>(1, last_duration_));
        next_dts_ = std::max(next_dts_, held_->dts + held_->duration);
        auto written = write_held();
        if (!written) return fail(written.error());
        return true;
    }

    std::uint64_t total_frames() const { return total_frames_; }
    std::uint64_t skipped_frames() const { return skipped_frames_; }
    std::uint64_t compensated_frames() const { return compensated_frames_; }

private:
    VideoStreamEncoder(const VideoStreamSettings& settings, AVFormatContext* output)
        : settings_(settings), output_(output)
    {
    }

    Result<void> drain()
    {
        if (!settings_.live)
            return drain_packets(codec_.get(), output_, settings_.stream_index, kVideoTimeBase, stream_tb_,
                                 packet_.get());
        // Live output keeps the newest packet back until the next one comes,
        // which gives it its exact duration: a fragment closed by a flush then
        // ends where the next one begins, instead of on the muxer's guess.
        return for_each_packet(codec_.get(), settings_.stream_index, kVideoTimeBase, stream_tb_, packet_.get(),
                               [&](AVPacket* packet) -> Result<void> {
            // A frame made before a flush but encoded after it would start
            // inside the frame the flush let last until then: it moves to
            // that one's end (pts and dts together), so times keep increasing.
            if (packet->dts != AV_NOPTS_VALUE && packet->dts < next_dts_) {
                const std::int64_t shift = next_dts_ - packet->dts;
                packet->dts += shift;
                if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
            }
            if (packet->dts != AV_NOPTS_VALUE) {
                if (last_dts_ != AV_NOPTS_VALUE) last_duration_ = packet->dts - last_dts_;
                last_dts_ = packet->dts;
                next_dts_ = packet->dts + 1;
            }
            if (has_held_) {
                if (packet->dts != AV_NOPTS_VALUE && packet->dts > held_->dts) held_->duration = packet->dts - held_->dts;
                auto written = write_held();
                if (!written) return written;
            }
            av_packet_move_ref(held_.get(), packet);
            held_sent_at_ = sent_at_;
            has_held_ = true;
            return {};
        });
    }

    Result<void> write_held()
    {
        has_held_ = false;
        const int rc = av_interleaved_write_frame(output_, held_.get());  // takes the packet's data in every case
        if (rc < 0) return fail(ffmpeg_error(rc));
        return {};
    }

    std::chrono::steady_clock::time_point stats_timer_ = std::chrono::steady_clock::now();
    VideoStreamSettings settings_;
    AVFormatContext* output_;
    SwsPtr converter_;
    AVPixelFormat src_format_ = AV_PIX_FMT_NONE;
    CodecContextPtr codec_;
    PacketPtr packet_ = alloc_packet();
    // Live output: the newest packet, written when the next one comes or on a flush.
    PacketPtr held_ = alloc_packet();
    bool has_held_ = false;
    std::chrono::steady_clock::time_point sent_at_, held_sent_at_;
    // The time between the last two packets, and the last packet's dts.
    std::int64_t last_duration_ = 0;
    std::int64_t last_dts_ = AV_NOPTS_VALUE;
    // Live output: the earliest dts the next packet may have, in the stream's time base.
    std::int64_t next_dts_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t last_pts_ = -1;
    std::uint64_t total_frames_ = 0, skipped_frames_ = 0, compensated_frames_ = 0;
    std::optional<AVRational> stream_tb_;
    bool compensating_ = false;
};

struct AudioStreamSettings {
    Time start;
    AVRational time_base;
    int stream_index = 0;
    int sample_rate = 48000;
    int channels = 1;
    EncoderQuality quality = EncoderQuality::High;
    AudioCodec codec = AudioCodec::Aac;
    bool global_header = false;
};

class AudioStreamEncoder {
public:
    static Result<std::unique_ptr<AudioStreamEncoder>> create(const AudioStreamSettings& settings, AVFormatContext* output)
    {
        const AVCodecID id = settings.codec == AudioCodec::Aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE;
        auto found = find_encoder(id, to_string(settings.codec));
        if (!found) return fail(found.error());
        const AVCodec* codec = found->codec;
        auto enc = std::unique_ptr<AudioStreamEncoder>(new AudioStreamEncoder(settings, output));
        enc->codec_ = std::move(found->context);
        AVCodecContext* c = enc->codec_.get();
        c->sample_rate = settings.sample_rate;
        c->sample_fmt = settings.codec == AudioCodec::Aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        c->ch_layout = default_channel_layout(settings.channels);
        c->time_base = settings.time_base;
        if (settings.global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->bit_rate = audio_bit_rate(settings.quality);
        int rc = avcodec_open2(c, codec, nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));

        AVChannelLayout layout = default_channel_layout(settings.channels);
        SwrContext* swr = nullptr;
        rc = swr_alloc_set_opts2(&swr, &layout, c->sample_fmt, settings.sample_rate, &layout, AV_SAMPLE_FMT_FLT,
                                 settings.sample_rate, 0, nullptr);
        enc->resampler_.reset(swr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        rc = swr_init(swr);
        if (rc < 0) return fail(ffmpeg_error(rc));

        auto graph = enc->build_graph(layout);
        if (!graph) return fail(graph.error());

        auto stream = add_stream(output, c, AVRational{1, settings.sample_rate});
        if (!stream) return fail(stream.error());
        return enc;
    }

    Result<void> set_output_time_base()
    {
        const auto index = static_cast<unsigned>(settings_.stream_index);
        if (index >= output_->nb_streams) return fail(fmt::format("Could not get stream with index {}", index));
        const AVRational tb = output_->streams[index]->time_base;
        if (tb.num == 0) return fail(fmt::format("Could not get time base from stream with index {}", index));
        stream_tb_ = tb;
        return {};
    }

    Result<void> encode(const AudioSampleHandle& sample)
    {
        FramePtr in = audio_sample_to_frame(*sample);
        in->ch_layout = default_channel_layout(settings_.channels);
        in->nb_samples = static_cast<int>(sample->data().contents().size() / static_cast<std::size_t>(settings_.channels));
        FramePtr out = alloc_frame();
        out->format = codec_->sample_fmt;
        out->sample_rate = settings_.sample_rate;
        out->ch_layout = default_channel_layout(settings_.channels);
        out->nb_samples = in->nb_samples + 10;  // equal rates: the resampler never needs a second pass
        int rc = av_frame_get_buffer(out.get(), 0);
        if (rc < 0) return fail(ffmpeg_error("unable to resample audio", rc));
        rc = swr_convert_frame(resampler_.get(), out.get(), in.get());
        if (rc < 0) return fail(ffmpeg_error("unable to resample audio", rc));

        std::int64_t relative =
            on_timescale(sample->time(), settings_.time_base.den) - on_timescale(settings_.start, settings_.time_base.den);
        // A block that starts before the previous one ended follows it instead:
        // overlapping blocks would make the codec's packets go back in time,
        // which the container refuses.
        if (relative < next_pts_) {
            DRAVEL_WARN(kAudioTarget, "PTS is not monotonic, fixing it {} -> {}", relative, next_pts_);
            relative = next_pts_;
        }
        next_pts_ = relative + av_rescale_q(in->nb_samples, AVRational{1, settings_.sample_rate}, settings_.time_base);
        out->pts = relative;
        rc = av_buffersrc_add_frame(source_, out.get());
        if (rc < 0) return fail(ffmpeg_error("unable to send audio frame to filter", rc));
        auto drained = drain_sink();
        if (!drained) return fail(drained.error().context("unable to process filter frames"));
        return {};
    }

    Result<void> finish()
    {
        int rc = av_buffersrc_add_frame(source_, nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        auto drained = drain_sink();
        if (!drained) return drained;
        rc = avcodec_send_frame(codec_.get(), nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        return drain_packets(codec_.get(), output_, settings_.stream_index, settings_.time_base, stream_tb_,
                             packet_.get());
    }

private:
    AudioStreamEncoder(const AudioStreamSettings& settings, AVFormatContext* output)
        : settings_(settings), output_(output)
    {
    }

    // "in" (abuffer) -> anull -> "out" (abuffersink), cutting the stream into
    // frames of the codec's size when the codec needs fixed frames.
    Result<void> build_graph(const AVChannelLayout& layout)
    {
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return fail(ffmpeg_error(AVERROR(ENOMEM)));
        char layout_name[64] = {};
        av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
        const std::string args = fmt::format("time_base={}/{}:sample_rate={}:sample_fmt={}:channel_layout={}",
                                             settings_.time_base.num, settings_.time_base.den, settings_.sample_rate,
                                             av_get_sample_fmt_name(codec_->sample_fmt), layout_name);
        int rc = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr,
                                              graph_.get());
        if (rc < 0) return fail(ffmpeg_error(rc));
        rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                          graph_.get());
        if (rc < 0) return fail(ffmpeg_error(rc));
        const AVSampleFormat formats[] = {codec_->sample_fmt, AV_SAMPLE_FMT_NONE};
        rc = av_opt_set_int_list(sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        if (rc < 0) return fail(ffmpeg_error(rc));
        rc = av_opt_set(sink_, "ch_layouts", layout_name, AV_OPT_SEARCH_CHILDREN);
        if (rc < 0) return fail(ffmpeg_error(rc));
        const int rates[] = {settings_.sample_rate, -1};
        rc = av_opt_set_int_list(sink_, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
        if (rc < 0) return fail(ffmpeg_error(rc));

        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            return fail(ffmpeg_error(AVERROR(ENOMEM)));
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        rc = avfilter_graph_parse_ptr(graph_.get(), "anull", &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (rc < 0) return fail(ffmpeg_error(rc));
        rc = avfilter_graph_config(graph_.get(), nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        if (!(codec_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && codec_->frame_size > 0)
            av_buffersink_set_frame_size(sink_, static_cast<unsigned>(codec_->frame_size));
        return {};
    }

    Result<void> drain_sink()
    {
        FramePtr frame = alloc_frame();
        while (av_buffersink_get_frame(sink_, frame.get()) >= 0) {
            int rc = avcodec_send_frame(codec_.get(), frame.get());
            av_frame_unref(frame.get());
            if (rc < 0) return fail(ffmpeg_error(rc));
            auto drained = drain_packets(codec_.get(), output_, settings_.stream_index, settings_.time_base,
                                         stream_tb_, packet_.get());
            if (!drained) return drained;
        }
        return {};
    }

    AudioStreamSettings settings_;
    AVFormatContext* output_;
    SwrPtr resampler_;
    CodecContextPtr codec_;
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;  // owned by graph_
    AVFilterContext* sink_ = nullptr;    // owned by graph_
    PacketPtr packet_ = alloc_packet();
    std::optional<AVRational> stream_tb_;
    // Where the next block may start at the earliest, in the stream's time base.
    std::int64_t next_pts_ = 0;
};

class FFmpegEncoder final : public Encoder {
public:
    FFmpegEncoder(EncoderOptions options, OutputPtr output) : options_(std::move(options)), output_(std::move(output)) {}

    Result<void> send_video_sample(VideoSampleHandle sample) override
    {
        if (!options_.video) return fail("Sent video sample, but video is not enabled");
        if (video_) {
            note_unflushed();
            return video_->encode(sample);
        }
        pending_video_.push_back(std::move(sample));
        return initialise();
    }

    Result<void> send_audio_sample(AudioSampleHandle sample) override
    {
        if (!options_.audio) return fail("Sent audio sample, but audio is not enabled");
        if (audio_) {
            note_unflushed();
            return audio_->encode(sample);
        }
        pending_audio_.push_back(std::move(sample));
        return initialise();
    }

    Result<void> finish() override
    {
        if (!video_ && !audio_)
            return fail("Encoder has not been initialized correctly, this usually means some outputs did not receive "
                        "any sample.");
        if (video_) {
            auto r = video_->finish();
            if (!r) return r;
        }
        if (audio_) {
            auto r = audio_->finish();
            if (!r) return r;
        }
        finished_ = true;
        unflushed_since_.reset();
        int rc = av_write_trailer(output_.get());
        if (rc < 0) return fail(ffmpeg_error(rc));
        rc = avio_closep(&output_->pb);
        if (rc < 0) return fail(ffmpeg_error(rc));
        return {};
    }

    Result<void> flush() override
    {
        if (!options_.fragmented || finished_ || !unflushed_since_) return {};
        bool guessed = false;
        if (video_) {
            auto written = video_->write_out(std::chrono::steady_clock::now());
            if (!written) return fail(written.error());
            guessed = *written;
        }
        // Closes the open fragment (containers that cannot flush ignore it).
        int rc = av_write_frame(output_.get(), nullptr);
        if (rc < 0) return fail(ffmpeg_error(rc));
        if (output_->pb) {
            avio_flush(output_->pb);
            if (output_->pb->error < 0) return fail(ffmpeg_error(output_->pb->error));
        }
        // The held frame's duration ends at the flush, the next frame comes
        // later: the next fragment is placed at its own first frame's time
        // rather than right after this one.
        // Containers without the flag refuse it.
        if (guessed) av_opt_set(output_->priv_data, "movflags", "+frag_discont", 0);
        unflushed_since_.reset();
        return {};
    }

    std::optional<std::chrono::steady_clock::time_point> unflushed_since() const override { return unflushed_since_; }

private:
    void note_unflushed()
    {
        if (options_.fragmented && !unflushed_since_) unflushed_since_ = std::chrono::steady_clock::now();
    }

    Result<void> initialise()
    {
        if (video_ || audio_) return {};
        if ((options_.video && pending_video_.empty()) || (options_.audio && pending_audio_.empty())) return {};
        const Time start = options_.video ? pending_video_.front()->time() : pending_audio_.front()->time();
        const bool global_header = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

        std::unique_ptr<VideoStreamEncoder> video;
        std::unique_ptr<AudioStreamEncoder> audio;
        if (options_.video) {
            const auto& first = *pending_video_.front();
            if (first.time().timescale <= 0) return fail("Video sample without a timescale");
            VideoStreamSettings s;
            s.start = start;
            s.time_base = AVRational{1, first.time().timescale};
            s.stream_index = 0;
            s.width = first.width();
            s.height = first.height();
            s.format = first.data().planes().format;
            s.quality = options_.quality;
            s.global_header = global_header;
            s.live = options_.fragmented;
            auto created = VideoStreamEncoder::create(s, output_.get());
            if (!created) return fail(created.error());
            video = std::move(*created);
        }
        if (options_.audio) {
            const auto& first = *pending_audio_.front();
            const auto layout = first.channel_layout();
            if (layout.kind == dravel_sample::AudioSampleChannelLayout::Kind::Custom)
                return fail(fmt::format("Custom layout is not supported for encoder: {}", layout.custom_channels));
            if (first.time().timescale <= 0) return fail("Audio sample without a timescale");
            if (first.sample_rate() == 0 || first.sample_rate() > 768000)
                return fail(fmt::format("Unsupported audio sample rate: {}", first.sample_rate()));
            AudioStreamSettings s;
            s.start = start;
            s.time_base = AVRational{1, first.time().timescale};
            s.stream_index = video ? 1 : 0;
            s.sample_rate = static_cast<int>(first.sample_rate());
            s.channels = static_cast<int>(layout.channels());
            s.quality = options_.quality;
            s.codec = *options_.audio;
            s.global_header = global_header;
            auto created = AudioStreamEncoder::create(s, output_.get());
            if (!created) return fail(created.error());
            audio = std::move(*created);
        }

        AVDictionary* header_options = nullptr;
        if (options_.fragmented) {
            // Fragments also close on request (flush), not only on key frames.
            av_dict_set(&header_options, "movflags", "frag_keyframe+empty_moov+frag_custom", 0);
            // A fragment at least every second: a recording cut off loses at most that.
            av_dict_set(&header_options, "frag_duration", "1000000", 0);
            // Each fragment goes to the file as it closes, not when a 32 KiB
            // buffer fills: the few frames of a still screen would wait there.
            output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        }
        int rc = avformat_write_header(output_.get(), &header_options);
        av_dict_free(&header_options);
        if (rc < 0) return fail(ffmpeg_error(rc));
        video_ = std::move(video);
        audio_ = std::move(audio);
        note_unflushed();

        if (video_) {
            auto tb = video_->set_output_time_base();
            if (!tb) return tb;
            auto samples = std::move(pending_video_);
            pending_video_.clear();
            for (auto& s : samples) {
                auto r = video_->encode(s);
                if (!r) return r;
            }
        }
        if (audio_) {
            auto tb = audio_->set_output_time_base();
            if (!tb) return tb;
            auto samples = std::move(pending_audio_);
            pending_audio_.clear();
            for (auto& s : samples) {
                auto r = audio_->encode(s);
                if (!r) return r;
            }
        }
        return {};
    }

    EncoderOptions options_;
    // Declared first so that it outlives the stream encoders writing into it.
    OutputPtr output_;
    std::vector<VideoSampleHandle> pending_video_;
    std::vector<AudioSampleHandle> pending_audio_;
    std::unique_ptr<VideoStreamEncoder> video_;
    std::unique_ptr<AudioStreamEncoder> audio_;
    // Fragmented output: since when samples wait for a flush.
    std::optional<std::chrono::steady_clock::time_point> unflushed_since_;
    bool finished_ = false;
};

} // namespace

void load_libraries()
{
    const unsigned versions[] = {avutil_version(), avcodec_version(), avformat_version(), avfilter_version(),
                                 swscale_version(), swresample_version()};
    DRAVEL_DEBUG(kTarget, "FFmpeg libraries {}.{}.{}", versions[0] >> 16, versions[1] >> 16, versions[2] >> 16);
}

Result<std::unique_ptr<Encoder>> create_encoder(EncoderOptions options)
{
    DRAVEL_INFO(kTarget, "Using FFmpegEncoder for file: {}", options.path.string());
    if (!options.video && !options.audio) return fail("At least one of audio or video must be enabled");
    auto output = open_output(options.path);
    if (!output) return fail(output.error());
    return std::unique_ptr<Encoder>(std::make_unique<FFmpegEncoder>(std::move(options), std::move(*output)));
}

} // namespace dravel_encode
