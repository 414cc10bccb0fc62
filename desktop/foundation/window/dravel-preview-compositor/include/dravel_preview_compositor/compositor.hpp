#pragma once

// Native video previews drawn beneath the pages: every window draws the
// channels its page shows (framebuffer views) into its own client area with
// OpenGL ES 3 (or desktop GL 3.3), from textures that hold the latest frame
// of each channel.
//
// Two objects:
// - `GpuContext`: one per GL share group (the window manager makes it once).
//   It compiles the compositor program, keeps one texture pair per channel
//   and knows which window surfaces show which channel. A channel's frame is
//   uploaded once and drawn by every surface that shows it; frames of
//   channels nobody shows are not uploaded.
// - `WindowGpu`: one per window. It holds the window's views, its size, scale
//   factor and theme, and draws them into the framebuffer that is bound when
//   `render` is called (a GtkGLArea's, or an offscreen one in tests).
//
// Rules of use:
// 1. Every call runs on the one thread that owns the GL contexts (the GTK
//    main thread), with a GL context of the share group current: creating a
//    context or a surface, pushing frames, rendering and dropping surfaces.
//    A `WindowGpu` keeps a vertex array, which GL never shares between
//    contexts: create, render and drop it with its own window's context
//    current (a GtkGLArea's "realize", "render" and "unrealize").
// 2. A pushed frame is only borrowed for the call: its planes are copied into
//    the channel's textures before `push_channel_data` returns.
// 3. Nothing here blocks on the GPU: `render` queues the draw; the caller's
//    buffer swap (or a read-back) waits for it.
//
// GL stays out of this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_preview_compositor {

// Frames of BGRA and RGBA channels are drawn as they are; NV12 (BT.601,
// limited range) is turned into RGB while drawing.
enum class PixelFormat : std::uint8_t { BGRA = 0, RGBA = 1, NV12 = 2 };

// Limits on what a pushed frame may claim.
inline constexpr std::uint32_t kMaxFrameSide = 100000;
inline constexpr std::uint32_t kMaxBytesPerRow = 100000;
// A window draws at most this many views.
inline constexpr std::size_t kMaxViews = 8;

struct Plane {
    std::span<const std::byte> data;
    std::uint32_t bytes_per_row = 0;
};

// One frame, borrowed for the duration of a push. NV12 has two planes (luma,
// then interleaved U and V at half width and half height); BGRA and RGBA one.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::BGRA;
    std::array<Plane, 3> planes{};
    std::uint8_t plane_count = 0;
};

// A plane as another process describes it: a byte range of a shared buffer.
struct SharedPlane {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t bytes_per_row = 0;
};

// The frame whose planes lie in `buffer` (a mapped shared-pool buffer) at the
// given ranges. Ranges that leave the buffer, and more than three planes, are
// refused: the ranges come from another process.
dravel_error::Result<Frame> frame_in_buffer(std::span<const std::byte> buffer, std::uint32_t width,
                                            std::uint32_t height, PixelFormat format,
                                            std::span<const SharedPlane> planes);

enum class SizingMode : std::uint8_t { Contain, Fill };

// A rectangle of the page (logical pixels, origin top left) that shows one
// channel.
struct View {
    std::string channel;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool mirrored = false;
    // None draws as Contain.
    std::optional<SizingMode> sizing_mode;
};

// What the program knows of one view's picture: where it lies in the
// surface's physical pixels (origin top left), and how much of the texture is
// cropped away, half on each side. 32 bytes, the layout of the program's
// uniform block.
struct FrameMetadata {
    std::array<float, 2> position{};
    std::array<float, 2> size{};
    std::array<float, 2> cropping{};
    std::array<float, 2> fill{};
};
static_assert(sizeof(FrameMetadata) == 32);

// One corner of a view's two triangles. 32 bytes, the program's vertex layout.
struct Vertex {
    std::array<float, 4> position{};  // clip x, clip y, 0, 1
    std::uint32_t channel = 0;        // slot 0 to 7
    std::uint32_t is_nv12 = 0;
    std::uint32_t is_dark_mode = 0;
    std::uint32_t mirrored = 0;
};
static_assert(sizeof(Vertex) == 32);

// The picture's placement for a view and a frame of (frame_width,
// frame_height), in physical pixels (the view's logical rectangle times
// `scale_factor`): Contain fits the whole frame and centres it; Fill covers
// the view and crops the frame's excess evenly.
FrameMetadata frame_metadata(const View& view, double scale_factor, std::uint32_t frame_width,
                             std::uint32_t frame_height);

// Six vertices over the view's rectangle (lower left, lower right, upper left,
// upper left, lower right, upper right) in clip space of a surface of
// (logical_width, logical_height) logical pixels.
std::array<Vertex, 6> view_vertices(const View& view, std::uint32_t slot, double logical_width,
                                    double logical_height, bool is_nv12, bool dark_mode);

using SurfaceId = std::uint64_t;

class WindowGpu;

class GpuContext {
public:
    ~GpuContext();
    GpuContext(const GpuContext&) = delete;
    GpuContext& operator=(const GpuContext&) = delete;

    // Needs a current context of OpenGL ES 3.0 or later, or desktop OpenGL
    // 3.3 or later. Without one: "failed to create GPU adapter".
    static dravel_error::Result<std::shared_ptr<GpuContext>> create();

    // Uploads the frame into the channel's textures, which are made anew when
    // the size or format changes and reused otherwise. A channel that no
    // surface shows is skipped (success).
    dravel_error::Result<void> push_channel_data(std::string_view channel, const Frame& frame);

    // The surface now shows exactly these channels; channels left without
    // any surface lose their textures.
    void set_surface_channels(SurfaceId surface, std::span<const std::string> channels);

    // What a test or the window manager may ask.
    bool has_textures(std::string_view channel) const;
    std::set<SurfaceId> channel_users(std::string_view channel) const;
    const std::string& renderer() const;

    struct Impl;

private:
    friend class WindowGpu;
    explicit GpuContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Clear colours: transparent windows clear to (0, 0, 0, 0); opaque ones to
// (10/255, 10/255, 10/255, 1) in the dark theme and white in the light one.
class WindowGpu {
public:
    ~WindowGpu();
    WindowGpu(const WindowGpu&) = delete;
    WindowGpu& operator=(const WindowGpu&) = delete;

    // `width` and `height` are the client area in physical pixels.
    static dravel_error::Result<std::unique_ptr<WindowGpu>> create(std::shared_ptr<GpuContext> context,
                                                                   bool transparent, bool dark_mode,
                                                                   double scale_factor, std::uint32_t width,
                                                                   std::uint32_t height);

    SurfaceId id() const;

    // Replaces the views; a later view of a channel replaces an earlier one.
    void set_views(std::vector<View> views);
    const std::vector<View>& views() const;

    void resize(std::uint32_t width, std::uint32_t height);
    void set_scale_factor(double scale_factor);
    void set_dark_mode(bool dark_mode);

    // Clears the bound framebuffer and draws every view, slots given in
    // ascending byte order of the channel names. More than eight views:
    // "Unable to calculate vertices and metadata, too many views".
    dravel_error::Result<void> render();

    struct Impl;

private:
    explicit WindowGpu(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace dravel_preview_compositor
