#include "tasks/source_thumbnail.hpp"

#include <csetjmp>

#include <png.h>

#include <dravel_capture/screenshot.hpp>
#include <dravel_capture/sources.hpp>
#include <dravel_task/runner.hpp>

namespace dravel::tasks::source_thumbnail {

using dravel_task::task::TaskError;

namespace {

TaskError other(const std::string& text) { return dravel_task::task::other_error(text); }

void write_to_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void on_png_error(png_structp png, png_const_charp message)
{
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

} // namespace

dravel_error::Result<std::vector<std::uint8_t>> encode_png(const dravel_sample::VideoSample& image)
{
    const auto planes = image.data_planes();
    if (planes.planes.empty() ||
        (planes.format != dravel_sample::VideoSampleFormat::BGRA && planes.format != dravel_sample::VideoSampleFormat::RGBA))
        return dravel_error::fail("The screenshot has no BGRA or RGBA pixels");
    const auto& plane = planes.planes[0];
    const std::uint32_t w = image.width(), h = image.height();
    if (std::uint64_t(plane.bytes_per_row) * (h ? h - 1 : 0) + std::uint64_t(w) * 4 > plane.data.size() && h > 0)
        return dravel_error::fail("The screenshot is shorter than its size");
    const bool bgra = planes.format == dravel_sample::VideoSampleFormat::BGRA;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto* px = reinterpret_cast<const std::uint8_t*>(plane.data.data()) + std::size_t(y) * plane.bytes_per_row + x * 4;
            auto* o = rgb.data() + (std::size_t(y) * w + x) * 3;
            o[0] = bgra ? px[2] : px[0];
            o[1] = px[1];
            o[2] = bgra ? px[0] : px[2];
        }

    std::vector<std::uint8_t> out;
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, &on_png_error, &on_png_warning);
    if (!png) return dravel_error::fail("Failed to start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(h);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return dravel_error::fail("Failed to encode PNG: " + error);
    }
    if (!info) png_error(png, "no memory for the image header");
    png_set_write_fn(png, &out, &write_to_vector, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    for (std::uint32_t y = 0; y < h; ++y) rows[y] = rgb.data() + std::size_t(y) * w * 3;
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

tl::expected<SourceThumbnailTaskResult, TaskError> compute(const SourceThumbnailTaskArgs& args)
{
    auto manager = dravel_capture::SourceManager::create();
    if (!manager) return tl::unexpected(other(manager.error().display()));
    auto list = manager->sources().list();
    if (!list) return tl::unexpected(other("lock error when reading sources"));
    dravel_capture::CaptureSourceHandle source;
    for (const auto& entry : *list)
        if (entry.source->id() == args.source_id) {
            source = entry.source;
            break;
        }
    if (!source) return tl::unexpected(other("Source not found"));
    (void)dravel_capture::screenshot::init();
    auto shots = dravel_capture::screenshot::take_screenshot({source}, 2.0f);
    if (!shots) return tl::unexpected(other(shots.error().display()));
    const auto it = shots->find(source->id());
    if (it == shots->end()) return tl::unexpected(other("Unable to generate thumbnail for source " + source->id()));
    auto png = encode_png(*it->second);
    if (!png) return tl::unexpected(other(png.error().display()));
    return SourceThumbnailTaskResult{std::move(*png)};
}

namespace {

tl::expected<SourceThumbnailTaskResult, TaskError> run(dravel_task::task::TaskContext&, const SourceThumbnailTaskArgs& args)
{
    return compute(args);
}

const dravel_task::task::TaskRegistration<SourceThumbnailTask> registration{&run};

} // namespace

} // namespace dravel::tasks::source_thumbnail
