#include <algorithm>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "camera/device.hpp"

namespace dravel_capture::detail {

using dravel_sample::VideoSampleFormat;

namespace {

std::uint8_t clamp8(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

// BT.601 limited range, the common camera encoding.
void yuv_to_bgra(int y, int u, int v, std::uint8_t* px)
{
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    px[0] = clamp8((c + 516 * d + 128) >> 8);
    px[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
    px[2] = clamp8((c + 409 * e + 128) >> 8);
    px[3] = 255;
}

struct TjHandle {
    tjhandle h = tjInitDecompress();
    ~TjHandle()
    {
        if (h) tjDestroy(h);
    }
};

dravel_error::Result<void> mjpeg(const RawFrame& f, VideoSampleFormat output, std::span<std::byte> out)
{
    thread_local TjHandle tj;
    if (!tj.h) return dravel_error::fail("Failed to start the JPEG decoder");
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* src = reinterpret_cast<const unsigned char*>(f.data.data());
    const auto len = static_cast<unsigned long>(f.data.size());
    if (tjDecompressHeader3(tj.h, src, len, &w, &h, &subsamp, &colorspace) != 0)
        return dravel_error::fail(std::string("Failed to decode a camera frame: ") + tjGetErrorStr2(tj.h));
    if (std::uint32_t(w) != f.width || std::uint32_t(h) != f.height)
        return dravel_error::fail("A camera frame has another size than its stream");
    const std::uint32_t stride = converted_stride(output, f.width);
    if (output == VideoSampleFormat::BGRA) {
        if (tjDecompress2(tj.h, src, len, reinterpret_cast<unsigned char*>(out.data()), w, int(stride), h, TJPF_BGRA,
                          0) != 0)
            return dravel_error::fail(std::string("Failed to decode a camera frame: ") + tjGetErrorStr2(tj.h));
        return {};
    }
    if (subsamp == TJSAMP_GRAY) subsamp = TJSAMP_420;
    thread_local std::vector<unsigned char> planes[3];
    int strides[3];
    unsigned char* ptrs[3];
    for (int p = 0; p < 3; ++p) {
        strides[p] = tjPlaneWidth(p, w, subsamp);
        const int ph = tjPlaneHeight(p, h, subsamp);
        if (strides[p] <= 0 || ph <= 0) return dravel_error::fail("Unsupported JPEG subsampling in a camera frame");
        planes[p].resize(std::size_t(strides[p]) * std::size_t(ph));
        ptrs[p] = planes[p].data();
    }
    if (tjDecompressToYUVPlanes(tj.h, src, len, ptrs, w, strides, h, 0) != 0)
        return dravel_error::fail(std::string("Failed to decode a camera frame: ") + tjGetErrorStr2(tj.h));
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    for (int y = 0; y < h; ++y) std::memcpy(dst + std::size_t(y) * stride, ptrs[0] + std::size_t(y) * strides[0], w);
    const int cw = strides[1], ch = tjPlaneHeight(1, h, subsamp);
    auto* uv = dst + std::size_t(stride) * h;
    const int out_cw = (w + 1) / 2, out_ch = (h + 1) / 2;
    for (int y = 0; y < out_ch; ++y) {
        const int sy = std::min(ch - 1, int(std::int64_t(y) * 2 * ch / h));
        for (int x = 0; x < out_cw; ++x) {
            const int sx = std::min(cw - 1, int(std::int64_t(x) * 2 * cw / w));
            uv[std::size_t(y) * stride + 2 * x] = ptrs[1][std::size_t(sy) * cw + sx];
            uv[std::size_t(y) * stride + 2 * x + 1] = ptrs[2][std::size_t(sy) * cw + sx];
        }
    }
    return {};
}

void yuyv(const RawFrame& f, VideoSampleFormat output, std::span<std::byte> out)
{
    const auto* src = reinterpret_cast<const std::uint8_t*>(f.data.data());
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    const std::uint32_t stride = converted_stride(output, f.width);
    if (output == VideoSampleFormat::BGRA) {
        for (std::uint32_t y = 0; y < f.height; ++y) {
            const auto* row = src + std::size_t(y) * f.stride;
            auto* o = dst + std::size_t(y) * stride;
            for (std::uint32_t x = 0; x + 1 < f.width; x += 2) {
                const int y0 = row[x * 2], u = row[x * 2 + 1], y1 = row[x * 2 + 2], v = row[x * 2 + 3];
                yuv_to_bgra(y0, u, v, o + x * 4);
                if (x + 1 < f.width) yuv_to_bgra(y1, u, v, o + (x + 1) * 4);
            }
        }
        return;
    }
    auto* uv = dst + std::size_t(stride) * f.height;
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const auto* row = src + std::size_t(y) * f.stride;
        auto* o = dst + std::size_t(y) * stride;
        for (std::uint32_t x = 0; x < f.width; ++x) o[x] = row[x * 2];
        if (y % 2 == 0) {
            auto* c = uv + std::size_t(y / 2) * stride;
            for (std::uint32_t x = 0; x < f.width; x += 2) {
                c[x] = row[x * 2 + 1];
                c[x + 1] = row[x * 2 + 3];
            }
        }
    }
}

void nv12_to_bgra(const RawFrame& f, std::span<std::byte> out)
{
    const auto* src = reinterpret_cast<const std::uint8_t*>(f.data.data());
    const auto* uv = src + std::size_t(f.stride) * f.height;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    const std::uint32_t stride = converted_stride(VideoSampleFormat::BGRA, f.width);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const auto* c = uv + std::size_t(y / 2) * f.stride + (x & ~1u);
            yuv_to_bgra(src[std::size_t(y) * f.stride + x], c[0], c[1], dst + std::size_t(y) * stride + x * 4);
        }
}

void copy_rows(const RawFrame& f, std::uint32_t rows, std::uint32_t row_bytes, std::uint32_t stride,
               std::span<std::byte> out)
{
    for (std::uint32_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + std::size_t(y) * stride, f.data.data() + std::size_t(y) * f.stride, row_bytes);
}

} // namespace

std::uint32_t converted_stride(VideoSampleFormat output, std::uint32_t width)
{
    return output == VideoSampleFormat::NV12 ? (width + 1) & ~1u : width * 4;
}

std::uint64_t converted_size(VideoSampleFormat output, std::uint32_t width, std::uint32_t height)
{
    const std::uint64_t stride = converted_stride(output, width);
    return output == VideoSampleFormat::NV12 ? stride * height + stride * ((height + 1) / 2) : stride * height;
}

bool can_convert(std::uint32_t fourcc, VideoSampleFormat output)
{
    if (output == VideoSampleFormat::RGBA) return false;
    if (fourcc == kFourccYUYV || fourcc == kFourccMJPG) return true;
    if (fourcc == kFourccNV12) return true;
    if (fourcc == kFourccBGRA || fourcc == kFourccBGRX) return output == VideoSampleFormat::BGRA;
    return false;
}

dravel_error::Result<void> convert_frame(const RawFrame& f, VideoSampleFormat output, std::span<std::byte> out)
{
    if (out.size() < converted_size(output, f.width, f.height))
        return dravel_error::fail("The frame buffer is too small");
    const std::uint64_t rows = f.fourcc == kFourccNV12 ? std::uint64_t(f.height) + (f.height + 1) / 2 : f.height;
    if (f.fourcc != kFourccMJPG && std::uint64_t(f.stride) * (rows - 1) + f.width > f.data.size())
        return dravel_error::fail("A camera frame is shorter than its format");
    switch (f.fourcc) {
    case kFourccMJPG: return mjpeg(f, output, out);
    case kFourccYUYV:
        if (f.stride < std::uint64_t(f.width) * 2 || std::uint64_t(f.stride) * f.height > f.data.size())
            return dravel_error::fail("A camera frame is shorter than its format");
        yuyv(f, output, out);
        return {};
    case kFourccNV12:
        if (output == VideoSampleFormat::NV12) {
            copy_rows(f, std::uint32_t(rows), f.width, converted_stride(output, f.width), out);
        } else {
            nv12_to_bgra(f, out);
        }
        return {};
    case kFourccBGRA:
    case kFourccBGRX:
        if (output != VideoSampleFormat::BGRA) break;
        if (std::uint64_t(f.stride) * f.height > f.data.size() || f.stride < std::uint64_t(f.width) * 4)
            return dravel_error::fail("A camera frame is shorter than its format");
        copy_rows(f, f.height, f.width * 4, f.width * 4, out);
        return {};
    default: break;
    }
    return dravel_error::fail("Unsupported camera pixel format");
}

} // namespace dravel_capture::detail
