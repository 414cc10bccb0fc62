#pragma once

// Shared pieces of the drawing tests: media fixtures, a synthetic cursor
// track, PNG files and picture comparison.

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include <dravel_media_testing/fixtures.hpp>
#include <dravel_render/cursor_track.hpp>
#include <dravel_render/timeline.hpp>
#include <dravel_sample/sample.hpp>

namespace render_test {

namespace fs = std::filesystem;

// A 2 s 960x720 screen recording and a 2 s 640x480 camera recording, both
// 30 fps, lossless so that every machine decodes the same pixels, the
// camera with a tone.
inline fs::path screen_recording()
{
    return dravel_media_testing::fixture(
        "screen.mp4", "-f lavfi -i testsrc2=size=960x720:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264 -qp 0 "
                      "-threads 1");
}

inline fs::path camera_recording()
{
    return dravel_media_testing::fixture(
        "camera.mp4",
        "-f lavfi -i testsrc2=size=640x480:rate=30:duration=2,hue=h=120 -f lavfi -i sine=frequency=440:duration=2 "
        "-pix_fmt yuv420p -c:v libx264 -qp 0 -threads 1 -c:a aac -shortest");
}

// A cursor circling the middle of the recording, pressed from 0.5 s on.
class CirclingCursor final : public dravel_render::cursor_track::CursorTrack {
public:
    std::optional<std::pair<float, float>> smoothed_position_at(double t) const override { return at(t); }
    std::optional<std::pair<float, float>> raw_position_at(double t) const override { return at(t); }
    std::uint8_t cursor_kind_at(double) const override { return 0; }
    bool is_clicking_at(double t) const override { return t >= 0.5; }
    std::vector<dravel_render::cursor_track::PressedSegment> pressed_segments() const override { return {{0.5, 1.0}}; }

private:
    static std::pair<float, float> at(double t)
    {
        return {static_cast<float>(0.5 + 0.2 * std::cos(t * 3)), static_cast<float>(0.5 + 0.2 * std::sin(t * 3))};
    }
};

inline void install_cursor_tracks()
{
    dravel_render::cursor_track::set_opener(
        [](const fs::path& path) -> dravel_error::Result<std::shared_ptr<const dravel_render::cursor_track::CursorTrack>> {
            if (path.extension() != ".cursor") return dravel_error::fail("not a cursor track");
            return std::shared_ptr<const dravel_render::cursor_track::CursorTrack>(std::make_shared<CirclingCursor>());
        });
}

struct Bgra {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

inline Bgra bgra_of(const dravel_sample::VideoSample& sample)
{
    auto planes = sample.data().planes();
    Bgra out{sample.width(), sample.height(), {}};
    const auto& plane = planes.planes.at(0);
    out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.bytes.data() + static_cast<std::size_t>(y) * out.width * 4,
                    plane.data.data() + static_cast<std::size_t>(y) * plane.bytes_per_row, out.width * 4);
    return out;
}

inline bool write_png(const fs::path& path, const Bgra& picture)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, picture.bytes.data(), 0, nullptr) != 0;
}

inline bool read_png(const fs::path& path, Bgra& out)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    out.width = image.width;
    out.height = image.height;
    out.bytes.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr) != 0;
}

// The largest per-channel difference, and how many pixels differ by more than `tolerance`.
struct Difference {
    int largest = 0;
    std::size_t beyond = 0;
};

inline Difference compare(const Bgra& a, const Bgra& b, int tolerance)
{
    Difference d;
    if (a.width != b.width || a.height != b.height) return {255, a.bytes.size() / 4};
    for (std::size_t i = 0; i < a.bytes.size(); i += 4) {
        int worst = 0;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(a.bytes[i + k]) - int(b.bytes[i + k])));
        d.largest = std::max(d.largest, worst);
        d.beyond += worst > tolerance;
    }
    return d;
}

} // namespace render_test

namespace render_test {
// Writes a drawn picture where a failing test can point to it.
inline std::filesystem::path temp_dir_png(const std::string& name, const Bgra& picture)
{
    auto path = dravel_media_testing::temp_dir() / ("drawn-" + name);
    write_png(path, picture);
    return path;
}
} // namespace render_test
