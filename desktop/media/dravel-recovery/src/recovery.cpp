#include "dravel_recovery/recovery.hpp"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <dravel_error/utf8.hpp>
#include <dravel_log/log.hpp>
#include <dravel_sample_ffmpeg/ffmpeg.hpp>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace dravel_recovery {

namespace {

using dravel_error::Result;
using dravel_error::fail;
using namespace dravel_sample_ffmpeg;

constexpr const char* kTarget = "dravel_recovery";

enum class Kind { Video, Audio };

Result<void> sync_path(const std::filesystem::path& path, bool directory)
{
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return fail(dravel_error::Error::from_errno(errno, "open " + path.string()));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(dravel_error::Error::from_errno(err, "fsync " + path.string()));
    return {};
}

} // namespace

Result<double> recover(RecoverArgs args)
{
    std::error_code ec;
    if (!std::filesystem::exists(args.input, ec) || ec) return fail("Input file does not exist");
    for (const auto* p : {&args.input, &args.output}) {
        if (!dravel_error::valid_utf8(p->native())) return fail("Path contains invalid UTF-8");
        if (p->native().find('\0') != std::string::npos) return fail("Path contains a NUL character");
    }
    // Decided before anything is created, so an unsupported file leaves nothing behind.
    const std::string ext = args.input.has_extension() ? args.input.extension().string().substr(1) : std::string();
    Kind kind;
    if (ext == "mp4" || ext == "mov") kind = Kind::Video;
    else if (ext == "wav" || ext == "m4a") kind = Kind::Audio;
    else return fail("Unsupported file type");

    auto input = open_input(args.input);
    if (!input) return fail(input.error());
    AVFormatContext* in = input->get();
    auto output = open_output(args.output);
    if (!output) return fail(output.error());
    AVFormatContext* out = output->get();

    if (in->nb_streams != 1) return fail(fmt::format("Expected a single stream, found {}", in->nb_streams));
    const AVMediaType type = kind == Kind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(in, type, -1, -1, &decoder, 0);
    if (index < 0 || static_cast<unsigned>(index) >= in->nb_streams)
        return fail(kind == Kind::Video ? "No video stream found" : "No audio stream found");
    AVStream* in_stream = in->streams[index];
    const AVRational in_tb = in_stream->time_base;
    if (in_tb.num == 0 || in_tb.den <= 0) return fail("No timebase found for input stream");
    const double duration = in_stream->duration == AV_NOPTS_VALUE || in_stream->duration <= 0
                                ? 0.0
                                : static_cast<double>(in_stream->duration) * in_tb.num / in_tb.den;

    AVStream* out_stream = avformat_new_stream(out, nullptr);
    if (!out_stream) return fail(ffmpeg_error(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_copy(out_stream->codecpar, in_stream->codecpar);
    if (rc < 0) return fail(ffmpeg_error(rc));
    out_stream->codecpar->codec_tag = 0;
    out_stream->time_base = in_tb;
    rc = avformat_write_header(out, nullptr);
    if (rc < 0) return fail(ffmpeg_error(rc));
    const AVRational out_tb = out_stream->time_base;
    if (out_tb.num == 0) return fail("No timebase found for output stream");

    auto packet = alloc_packet();
    AVPacket* pkt = packet.get();
    auto clock = std::chrono::steady_clock::now();
    std::uint64_t copied = 0, damaged = 0;
    std::int64_t last_pts = 0;
    std::int64_t last_dts = AV_NOPTS_VALUE;
    while (true) {
        rc = av_read_frame(in, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            // A cut-off file ends in a read error: keep what came before it.
            if (copied == 0) return fail("Error reading packet: " + error_text(rc));
            DRAVEL_WARN(kTarget, "Stopped reading at a damaged part of the recording: {}", error_text(rc));
            break;
        }
        PacketUnref unref{pkt};
        if (pkt->stream_index != index) continue;
        if (pkt->pts == AV_NOPTS_VALUE) {
            if (copied == 0 && damaged == 0) return fail("No pts found");
            ++damaged;
            continue;
        }
        if ((pkt->flags & AV_PKT_FLAG_CORRUPT) || pkt->size <= 0 ||
            (pkt->dts != AV_NOPTS_VALUE && last_dts != AV_NOPTS_VALUE && pkt->dts <= last_dts)) {
            ++damaged;
            continue;
        }
        const std::int64_t pts = pkt->pts;

        const auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<float>(now - clock).count() > 0.5f) {
            if (args.progress && duration > 0.0)
                (void)args.progress->send(static_cast<float>((static_cast<double>(pts) * in_tb.num / in_tb.den) / duration));
            clock = now;
        }
        if (pkt->dts != AV_NOPTS_VALUE) last_dts = pkt->dts;
        pkt->stream_index = out_stream->index;
        av_packet_rescale_ts(pkt, in_tb, out_tb);
        pkt->pos = -1;
        rc = av_interleaved_write_frame(out, pkt);
        if (rc < 0) return fail(ffmpeg_error(rc));
        last_pts = pts;
        ++copied;
    }
    if (damaged) DRAVEL_WARN(kTarget, "Left out {} damaged packets of {}", damaged, args.input.string());
    rc = av_write_trailer(out);
    if (rc < 0) return fail(ffmpeg_error(rc));
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_closep(&out->pb);
        if (rc < 0) return fail(ffmpeg_error(rc));
    }
    if (copied == 0) return 0.0;
    const double t = static_cast<double>(last_pts) * in_tb.num / in_tb.den;
    return t / static_cast<double>(copied) + t;
}

std::filesystem::path recovery_path(const std::filesystem::path& path)
{
    return path.parent_path() / ("recovery-" + path.filename().string());
}

std::filesystem::path old_path(const std::filesystem::path& path)
{
    auto old = path;
    old.replace_extension("dravel-old");
    return old;
}

Result<double> recover_in_place(const std::filesystem::path& path, std::optional<dravel_async::BroadcastSender<float>> progress)
{
    if (!path.has_parent_path() || path.parent_path() == path) return fail("Failed to get input file directory");
    if (!path.has_filename()) return fail("Failed to get input file name");
    const auto repaired = recovery_path(path);
    const auto old = old_path(path);

    auto remove_partial = [&] {
        std::error_code ec;
        std::filesystem::remove(repaired, ec);
    };
    auto duration = recover({path, repaired, std::move(progress)});
    if (!duration) {
        remove_partial();
        return duration;
    }
    // The repaired copy must be on disk and readable before the original moves.
    if (auto synced = sync_path(repaired, false); !synced) {
        remove_partial();
        return fail(synced.error());
    }
    if (auto check = open_input(repaired); !check || (*check)->nb_streams != 1) {
        remove_partial();
        return fail(check ? dravel_error::Error("The repaired recording does not open")
                          : check.error().context("The repaired recording does not open"));
    }

    std::error_code ec;
    std::filesystem::rename(path, old, ec);
    if (ec) {
        remove_partial();
        return fail(dravel_error::Error::from_error_code(ec));
    }
    std::filesystem::rename(repaired, path, ec);
    if (ec) {
        std::error_code back;
        std::filesystem::rename(old, path, back);  // the original takes its name again
        return fail(dravel_error::Error::from_error_code(ec));
    }
    (void)sync_path(path.parent_path(), true);
    std::filesystem::remove(old, ec);
    if (ec) return fail(dravel_error::Error::from_error_code(ec));
    return duration;
}

} // namespace dravel_recovery
