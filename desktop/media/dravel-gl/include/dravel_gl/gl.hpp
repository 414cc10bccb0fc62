#pragma once

// Our drawing layer: an OpenGL ES 3 context on EGL without any window
// (device or surfaceless platform), an offscreen canvas of a fixed size, and
// the few drawing operations the renderer and the previews need, written once
// in GLSL. EGL and GL types stay inside this component.
//
// Thread affinity: a context is current on one thread at a time; every
// operation makes it current on the calling thread, so an owner may move it
// between threads but must never use it from two at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <dravel_error/error.hpp>

namespace dravel_gl {

// Environment variable that lets the hardware device choice take a software
// renderer (tests on machines without a GPU).
inline constexpr const char* kAllowSoftwareEnv = "DRAVEL_GL_ALLOW_SOFTWARE_DEVICE";

class Context {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The first hardware device; software renderers are skipped unless
    // `allow_software` (or the environment variable above) says otherwise.
    // Fails with "Failed to get hardware adapter and device" when none fits.
    static dravel_error::Result<std::unique_ptr<Context>> hardware(bool allow_software = false);
    // Mesa's CPU rasteriser (llvmpipe).
    static dravel_error::Result<std::unique_ptr<Context>> software();

    // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    const std::string& renderer() const;
    bool is_software() const;

    struct State;
    State& state() const { return *state_; }

private:
    explicit Context(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct RectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
};

// A colour with straight (not premultiplied) channels, 0 to 255.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class PixelOrder : std::uint8_t { BGRA, RGBA };

// A picture to draw, premultiplied, 4 bytes per pixel. `owner` keeps the
// pixels alive; while it lives, the uploaded texture is reused for draws of
// the same pixels.
struct Picture {
    const std::byte* data = nullptr;
    std::size_t size = 0;
    std::uint32_t width = 0, height = 0, bytes_per_row = 0;
    PixelOrder order = PixelOrder::BGRA;
    std::weak_ptr<const void> owner;
};

struct DropShadow {
    float dx = 0, dy = 0, sigma = 0;
    Color color;
};

struct MotionBlur {
    RectF previous;  // the destination of the same thing in the previous frame
    float zoom_factor = 0.75f;
};

// The picture's `source` part mapped onto `destination` (flipped left to
// right when mirrored), outside the picture transparent, filtered linearly
// with mipmaps, inside a rounded rectangle with anti-aliased edges, at
// `opacity`; then the motion blur over that drawing, then the drop shadow
// under the result; all rotated by `rotation_degrees` (clockwise) about
// `pivot`. `shape` is the rectangle filled (usually the destination).
struct PictureDraw {
    Picture picture;
    RectF source;
    RectF destination;
    RectF shape;
    float corner_radius = 0;
    float opacity = 1;
    bool mirrored = false;
    std::optional<MotionBlur> motion_blur;
    std::optional<DropShadow> drop_shadow;
    float rotation_degrees = 0;
    float pivot_x = 0, pivot_y = 0;
};

// An offscreen RGBA surface of a fixed size, origin top left.
class Canvas {
public:
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Fails with "Failed to create surface" when the size is not drawable.
    static dravel_error::Result<std::unique_ptr<Canvas>> create(Context& context, std::int32_t width,
                                                                std::int32_t height);

    std::int32_t width() const;
    std::int32_t height() const;

    // Every pixel set to the colour (premultiplied on the way).
    void clear(Color color);
    // Fills `rect` with a linear gradient from `start` at p0 to `end` at p1,
    // clamped beyond the two points.
    void fill_linear_gradient(RectF rect, float x0, float y0, Color start, float x1, float y1, Color end);
    // Refused: pictures without pixels, sizes of 0, rows shorter than
    // width x 4 or not a multiple of 4, data shorter than its last row.
    dravel_error::Result<void> draw_picture(const PictureDraw& draw);

    // The whole surface as BGRA premultiplied rows of width x 4 bytes, top
    // row first. `out` must hold width x height x 4 bytes.
    dravel_error::Result<void> read_bgra(std::span<std::byte> out);

    // Waits until every drawing asked for so far is done (measurements).
    void finish();

private:
    struct Impl;
    explicit Canvas(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace dravel_gl
