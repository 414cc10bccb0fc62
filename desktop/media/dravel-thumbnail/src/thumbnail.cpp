#include "dravel_thumbnail/thumbnail.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <turbojpeg.h>

#include <dravel_sample_ffmpeg/convert.hpp>
#include <dravel_sample_ffmpeg/ffmpeg.hpp>

namespace dravel_thumbnail {

using dravel_error::Result;
using dravel_error::fail;
using dravel_sample::VideoSampleFormat;

namespace {

std::uint32_t round_u32(float v)
{
    const float r = std::round(v);  // halves away from zero
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

struct TurboJpeg {
    tjhandle handle = tjInitCompress();
    ~TurboJpeg()
    {
        if (handle) tjDestroy(handle);
    }
};

} // namespace

std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                            std::uint32_t max_height)
{
    const float a = static_cast<float>(width) / static_cast<float>(height);
    const float box = static_cast<float>(max_width) / static_cast<float>(max_height);
    if (a > box) return {max_width, round_u32(static_cast<float>(max_width) / a)};
    return {round_u32(a * static_cast<float>(max_height)), max_height};
}

Result<dravel_sample::VideoSampleHandle> first_video_sample(dravel_decode::Decoder& decoder)
{
    // A file without video would otherwise be decoded to its end for nothing.
    if (!decoder.has_video()) return fail("no video sample found");
    while (true) {
        auto s = decoder.next_sample();
        if (!s) return fail(s.error());
        if (auto* v = std::get_if<dravel_sample::VideoSampleHandle>(&*s)) return *v;
        if (std::holds_alternative<dravel_decode::End>(*s)) return fail("no video sample found");
    }
}

Result<Thumbnail> encode_thumbnail(const dravel_sample::VideoSample& sample, std::uint32_t max_width,
                                   std::uint32_t max_height)
{
    const std::uint32_t w = sample.width();
    const std::uint32_t h = sample.height();
    const auto planes = sample.data().planes();
    if (planes.format != VideoSampleFormat::BGRA && planes.format != VideoSampleFormat::RGBA)
        return fail(fmt::format("Unsupported format: {}", dravel_sample::debug_text(planes.format)));
    if (w == 0 || h == 0 || planes.planes.empty()) return fail("Video sample has no pixels");
    const auto& plane = planes.planes[0];
    const std::uint64_t stride = plane.bytes_per_row;
    if (stride < std::uint64_t(w) * 4 || plane.data.size() < (std::uint64_t(h) - 1) * stride + std::uint64_t(w) * 4)
        return fail(fmt::format("Video sample plane of {} bytes is too short for {}x{} with {} bytes per row",
                                plane.data.size(), w, h, stride));
    const auto [tw, th] = fit(w, h, max_width, max_height);
    if (tw == 0 || th == 0 || tw > 16384 || th > 16384)
        return fail(fmt::format("Cannot fit a {}x{} picture into {}x{}", w, h, max_width, max_height));

    // One Lanczos pass (window radius 3) from the frame straight to packed RGB.
    const AVPixelFormat source = dravel_sample_ffmpeg::pixel_format(planes.format);
    dravel_sample_ffmpeg::SwsPtr sws(sws_getContext(static_cast<int>(w), static_cast<int>(h), source,
                                                    static_cast<int>(tw), static_cast<int>(th), AV_PIX_FMT_RGB24,
                                                    SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                                    nullptr, nullptr));
    if (!sws) return fail("Failed to create the picture scaler");
    std::vector<std::uint8_t> rgb(std::size_t(tw) * th * 3);
    const std::uint8_t* src[4] = {reinterpret_cast<const std::uint8_t*>(plane.data.data()), nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(tw * 3), 0, 0, 0};
    if (sws_scale(sws.get(), src, src_stride, 0, static_cast<int>(h), dst, dst_stride) < 0)
        return fail("Failed to resize the picture");

    TurboJpeg jpeg;
    if (!jpeg.handle) return fail(tjGetErrorStr2(nullptr));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(jpeg.handle, rgb.data(), static_cast<int>(tw), 0, static_cast<int>(th), TJPF_RGB, &out, &size,
                    TJSAMP_420, 90, TJFLAG_ACCURATEDCT) != 0) {
        std::string error = tjGetErrorStr2(jpeg.handle);
        tjFree(out);
        return fail(error);
    }
    Thumbnail thumbnail;
    thumbnail.format = ThumbnailFormat::Jpeg;
    thumbnail.bytes.assign(out, out + size);
    thumbnail.width = tw;
    thumbnail.height = th;
    tjFree(out);
    return thumbnail;
}

Result<Thumbnail> generate_thumbnail(ThumbnailArgs args)
{
    dravel_decode::DecoderOptions options;
    options.path = args.path;
    options.video.output_formats = {VideoSampleFormat::BGRA, VideoSampleFormat::RGBA};
    options.video.scale = 16.0f;
    options.video.threads = 1;
    auto decoder = dravel_decode::create_decoder(std::move(options));
    if (!decoder) return fail(decoder.error());
    if (args.time > 0.0) {
        auto sought = (*decoder)->seek(args.time);
        if (!sought) return fail(sought.error());
    }
    auto sample = first_video_sample(**decoder);
    if (!sample) return fail(sample.error());
    return encode_thumbnail(**sample, args.max_width, args.max_height);
}

} // namespace dravel_thumbnail
