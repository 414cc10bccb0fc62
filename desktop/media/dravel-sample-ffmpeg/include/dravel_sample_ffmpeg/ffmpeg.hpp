#pragma once

// The one place where FFmpeg objects get their owners. Media components
// include this from their src/ only; their public headers never name an AV*
// type, so callers do not need FFmpeg's headers.

#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dravel_error/error.hpp>

namespace dravel_sample_ffmpeg {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// An input opened with avformat_open_input.
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output from avformat_alloc_output_context2; closes its file when it has one.
struct OutputDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE) && c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct ChannelLayoutDeleter {
    void operator()(AVChannelLayout* l) const
    {
        av_channel_layout_uninit(l);
        delete l;
    }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

// Releases a packet's payload (not the packet) at the end of a scope.
struct PacketUnref {
    AVPacket* packet;
    ~PacketUnref() { av_packet_unref(packet); }
};

// Sends FFmpeg's own log lines to the process log (debug and trace); done
// once, by the first input or output opened.
void route_ffmpeg_logs();

FramePtr alloc_frame();
PacketPtr alloc_packet();

// FFmpeg's own text for an error code ("Invalid data found when processing input").
std::string error_text(int code);
// An error whose message is FFmpeg's text for the code.
dravel_error::Error ffmpeg_error(int code);
// `message`, caused by FFmpeg's error for the code.
dravel_error::Error ffmpeg_error(std::string message, int code);

// The text FFmpeg gets for a file path: "file:" and the path, so a name such
// as "http:x" or "pipe:1" can never select another protocol. A path holding a
// NUL character fails.
dravel_error::Result<std::string> file_url(const std::filesystem::path& path);

// Opens a media file for reading and probes its streams; nothing stays open on failure.
dravel_error::Result<InputPtr> open_input(const std::filesystem::path& path);
// An output whose container is guessed from the file name, with its file open
// for writing unless the container needs none.
dravel_error::Result<OutputPtr> open_output(const std::filesystem::path& path);

} // namespace dravel_sample_ffmpeg
