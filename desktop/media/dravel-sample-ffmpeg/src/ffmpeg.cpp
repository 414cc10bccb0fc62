#include "dravel_sample_ffmpeg/ffmpeg.hpp"

#include <mutex>

#include <dravel_log/log.hpp>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace dravel_sample_ffmpeg {

using dravel_error::Error;
using dravel_error::Result;

namespace {

constexpr const char* kFFmpegTarget = "dravel_sample_ffmpeg::ffmpeg";

// FFmpeg's own messages go to our log: its warnings and errors at debug (the
// failures that matter come back as error codes), the rest at trace.
void log_callback(void* avcl, int level, const char* format, va_list args)
{
    const auto ours = level <= AV_LOG_WARNING ? dravel_log::Level::Debug : dravel_log::Level::Trace;
    if (level > AV_LOG_VERBOSE || !dravel_log::enabled(ours, kFFmpegTarget)) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) dravel_log::write(ours, kFFmpegTarget, std::move(text));
}

} // namespace

void route_ffmpeg_logs()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_callback); });
}

FramePtr alloc_frame()
{
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr alloc_packet()
{
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

std::string error_text(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

Error ffmpeg_error(int code) { return Error(error_text(code)); }

Error ffmpeg_error(std::string message, int code) { return ffmpeg_error(code).context(std::move(message)); }

Result<std::string> file_url(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) return dravel_error::fail("Path contains a NUL character");
    return "file:" + native;
}

Result<InputPtr> open_input(const std::filesystem::path& path)
{
    route_ffmpeg_logs();
    auto url = file_url(path);
    if (!url) return dravel_error::fail(url.error());
    AVDictionary* options = nullptr;
    // Containers that point at further files (playlists, references) stay on local files.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, url->c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) return dravel_error::fail(ffmpeg_error(rc));
    InputPtr input(raw);
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) return dravel_error::fail(ffmpeg_error(rc));
    return input;
}

Result<OutputPtr> open_output(const std::filesystem::path& path)
{
    route_ffmpeg_logs();
    auto url = file_url(path);
    if (!url) return dravel_error::fail(url.error());
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, nullptr, url->c_str());
    if (rc < 0 || !raw) return dravel_error::fail(ffmpeg_error(rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND));
    OutputPtr output(raw);
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_open(&output->pb, url->c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return dravel_error::fail(ffmpeg_error(rc));
    }
    return output;
}

} // namespace dravel_sample_ffmpeg
