#include <GLES3/gl3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_preview_compositor/compositor.hpp>

#include "shaders.hpp"

namespace dravel_preview_compositor {

namespace {

constexpr std::string_view kTarget = "dravel_preview_compositor::gpu";

// Each view is drawn with its texture pair on units 0 (main) and 1
// (secondary); the uniform block of the views' metadata sits at binding 0.
constexpr GLuint kMetadataBinding = 0;

struct GlTexture {
    GLuint id = 0;
    GlTexture() = default;
    explicit GlTexture(GLuint i) : id(i) {}
    GlTexture(GlTexture&& o) noexcept : id(std::exchange(o.id, 0)) {}
    GlTexture& operator=(GlTexture&& o) noexcept
    {
        if (this != &o) {
            reset();
            id = std::exchange(o.id, 0);
        }
        return *this;
    }
    ~GlTexture() { reset(); }
    void reset()
    {
        if (id) glDeleteTextures(1, &id);
        id = 0;
    }
};

struct TextureFormat {
    GLint internal;
    GLenum format;
    std::uint32_t bytes_per_pixel;
};
constexpr TextureFormat kRgba8{GL_RGBA8, GL_RGBA, 4};
constexpr TextureFormat kR8{GL_R8, GL_RED, 1};
constexpr TextureFormat kRg8{GL_RG8, GL_RG, 2};

GlTexture make_texture(TextureFormat f, std::uint32_t width, std::uint32_t height, bool swap_red_blue,
                       const void* zeros = nullptr)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (swap_red_blue) {
        // BGRA bytes are uploaded as RGBA and read back through a swizzle, so
        // the shader sees red in red either way.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, f.internal, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, f.format,
                 GL_UNSIGNED_BYTE, zeros);
    return GlTexture(id);
}

// Copies a plane as it is; rows may be padded.
void upload_plane(const GlTexture& texture, TextureFormat f, std::uint32_t width, std::uint32_t height,
                  const Plane& plane)
{
    if (width == 0 || height == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (plane.bytes_per_row % f.bytes_per_pixel == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(plane.bytes_per_row / f.bytes_per_pixel));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), f.format,
                        GL_UNSIGNED_BYTE, plane.data.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return;
    }
    // A row length GL cannot express in pixels: one row at a time.
    for (std::uint32_t row = 0; row < height; ++row)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(row), static_cast<GLsizei>(width), 1, f.format,
                        GL_UNSIGNED_BYTE, plane.data.data() + std::size_t{row} * plane.bytes_per_row);
}

// A plane must hold `rows` rows of at least `row_bytes` bytes each.
dravel_error::Result<void> check_plane(const Plane& plane, std::uint32_t row_bytes, std::uint32_t rows,
                                       std::string_view name)
{
    if (rows == 0 || row_bytes == 0) return {};
    if (plane.bytes_per_row < row_bytes)
        return dravel_error::fail(fmt::format("Bytes per row is too small for {}. Bytes per row: {}, needed: {}", name,
                                              plane.bytes_per_row, row_bytes));
    const std::uint64_t needed = std::uint64_t{plane.bytes_per_row} * (rows - 1) + row_bytes;
    if (plane.data.size() < needed)
        return dravel_error::fail(
            fmt::format("Plane data is too short for {}. Bytes: {}, needed: {}", name, plane.data.size(), needed));
    return {};
}

struct Shader {
    GLuint id = 0;
    ~Shader()
    {
        if (id) glDeleteShader(id);
    }
};

dravel_error::Result<GLuint> compile(GLenum kind, const std::string& text)
{
    Shader s{glCreateShader(kind)};
    const char* src = text.c_str();
    glShaderSource(s.id, 1, &src, nullptr);
    glCompileShader(s.id);
    GLint ok = 0;
    glGetShaderiv(s.id, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(s.id, sizeof log, nullptr, log);
        return dravel_error::fail(std::string("failed to compile the compositor program: ") + log);
    }
    return std::exchange(s.id, 0);
}

struct Program {
    GLuint id = 0;
    GLint surface_size_location = -1;
};

// Which program draws a view: for NV12 frames or the others (RGB and
// placeholders), and whether the picture may leave part of the view to the
// background.
std::size_t program_index(bool nv12, bool letterbox) { return (nv12 ? 1u : 0u) | (letterbox ? 2u : 0u); }

dravel_error::Result<Program> link(const std::string& header, std::size_t index)
{
    const std::string switches = fmt::format("#define NV12 {}\n#define LETTERBOX {}\n", index & 1u, (index >> 1) & 1u);
    auto vs = compile(GL_VERTEX_SHADER, header + shaders::kVertex);
    if (!vs) return dravel_error::fail(vs.error());
    auto fs = compile(GL_FRAGMENT_SHADER, header + switches + shaders::kFragment);
    if (!fs) {
        glDeleteShader(*vs);
        return dravel_error::fail(fs.error());
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, *vs);
    glAttachShader(p, *fs);
    glLinkProgram(p);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        glDeleteProgram(p);
        return dravel_error::fail(std::string("failed to link the compositor program: ") + log);
    }
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "t_main"), 0);
    glUniform1i(glGetUniformLocation(p, "t_secondary"), 1);
    glUseProgram(0);
    glUniformBlockBinding(p, glGetUniformBlockIndex(p, "FramesMetadata"), kMetadataBinding);
    return Program{p, glGetUniformLocation(p, "u_surface_size")};
}

} // namespace

struct ChannelTextures {
    GlTexture main;
    // NV12 only; other formats read the context's placeholder.
    GlTexture secondary;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelFormat format = PixelFormat::BGRA;
};

struct GpuContext::Impl {
    // All of it belongs to the thread that created the context.
    std::thread::id owner = std::this_thread::get_id();
    std::string renderer;
    // Indexed by `program_index`.
    std::array<Program, 4> programs{};
    // Reads the texel under each fragment centre: views that show a frame at
    // its own size, where linear filtering would return the same texel.
    GLuint nearest_sampler = 0;
    GlTexture placeholder_main;
    GlTexture placeholder_secondary;
    std::map<std::string, std::set<SurfaceId>, std::less<>> channel_users;
    SurfaceId next_surface_id = 0;
    std::map<std::string, ChannelTextures, std::less<>> textures;

    void check_thread() const { assert(owner == std::this_thread::get_id()); }

    ~Impl()
    {
        textures.clear();
        for (const Program& p : programs)
            if (p.id) glDeleteProgram(p.id);
        if (nearest_sampler) glDeleteSamplers(1, &nearest_sampler);
    }
};

GpuContext::GpuContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GpuContext::~GpuContext() = default;

dravel_error::Result<std::shared_ptr<GpuContext>> GpuContext::create()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) return dravel_error::fail("failed to create GPU adapter");
    const std::string_view v(version);
    const bool es = v.rfind("OpenGL ES", 0) == 0;
    int major = 0, minor = 0;
    const std::string_view digits = es ? v.substr(std::min<std::size_t>(v.size(), 10)) : v;
    std::sscanf(std::string(digits).c_str(), "%d.%d", &major, &minor);
    if (major * 10 + minor < (es ? 30 : 33))
        return dravel_error::fail(dravel_error::Error("OpenGL ES 3.0 or OpenGL 3.3 needed, found " + std::string(v))
                                      .context("failed to create GPU adapter"));

    auto impl = std::make_unique<Impl>();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    impl->renderer = renderer ? renderer : "";

    const std::string header = es ? "#version 300 es\n" : "#version 330 core\n";
    for (std::size_t k = 0; k < impl->programs.size(); ++k) {
        auto program = link(header, k);
        if (!program) return dravel_error::fail(program.error());
        impl->programs[k] = *program;
    }
    glGenSamplers(1, &impl->nearest_sampler);
    glSamplerParameteri(impl->nearest_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(impl->nearest_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(impl->nearest_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(impl->nearest_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    const std::array<std::byte, 4 * 4 * 4> zeros{};
    impl->placeholder_main = make_texture(kRgba8, 4, 4, false, zeros.data());
    impl->placeholder_secondary = make_texture(kR8, 4, 4, false, zeros.data());

    DRAVEL_INFO(kTarget, "Preview compositor on {} ({})", impl->renderer, v);
    return std::shared_ptr<GpuContext>(new GpuContext(std::move(impl)));
}

const std::string& GpuContext::renderer() const { return impl_->renderer; }

bool GpuContext::has_textures(std::string_view channel) const
{
    return impl_->textures.find(channel) != impl_->textures.end();
}

std::set<SurfaceId> GpuContext::channel_users(std::string_view channel) const
{
    auto it = impl_->channel_users.find(channel);
    return it == impl_->channel_users.end() ? std::set<SurfaceId>{} : it->second;
}

void GpuContext::set_surface_channels(SurfaceId surface, std::span<const std::string> channels)
{
    Impl& s = *impl_;
    s.check_thread();
    for (auto& [name, users] : s.channel_users) users.erase(surface);
    for (const std::string& name : channels) s.channel_users[name].insert(surface);
    for (auto it = s.channel_users.begin(); it != s.channel_users.end();) {
        if (it->second.empty()) {
            if (auto t = s.textures.find(it->first); t != s.textures.end()) s.textures.erase(t);
            it = s.channel_users.erase(it);
        } else {
            ++it;
        }
    }
}

dravel_error::Result<void> GpuContext::push_channel_data(std::string_view channel, const Frame& frame)
{
    Impl& s = *impl_;
    s.check_thread();
    if (s.channel_users.find(channel) == s.channel_users.end()) {
        DRAVEL_DEBUG(kTarget, "Skipping push for texture '{}', as it's not being used by any surface", channel);
        return {};
    }
    const std::uint32_t w = frame.width, h = frame.height;
    if (w > kMaxFrameSide || h > kMaxFrameSide)
        return dravel_error::fail(fmt::format("Sample width or height is too large. Width: {}, Height: {}", w, h));
    if (w == 0 || h == 0) return dravel_error::fail(fmt::format("Sample has no pixels. Width: {}, Height: {}", w, h));
    const bool nv12 = frame.format == PixelFormat::NV12;
    if (nv12 && frame.plane_count < 2)
        return dravel_error::fail(fmt::format("NV12 sample needs two planes, found {}", frame.plane_count));
    if (!nv12 && frame.plane_count < 1) return dravel_error::fail("Sample has no plane");

    // Every check before the first write, so a refused frame leaves the
    // channel's last frame as it was.
    const std::uint32_t cw = w / 2, ch = h / 2;
    if (nv12) {
        if (frame.planes[0].bytes_per_row > kMaxBytesPerRow)
            return dravel_error::fail(fmt::format("Bytes per row is too large for luminance plane. Bytes per row: {}",
                                                  frame.planes[0].bytes_per_row));
        if (frame.planes[1].bytes_per_row > kMaxBytesPerRow)
            return dravel_error::fail(fmt::format("Bytes per row is too large for chroma plane. Bytes per row: {}",
                                                  frame.planes[1].bytes_per_row));
        if (auto r = check_plane(frame.planes[0], w, h, "luminance plane"); !r) return r;
        if (auto r = check_plane(frame.planes[1], cw * 2, ch, "chroma plane"); !r) return r;
    } else {
        if (frame.planes[0].bytes_per_row > kMaxBytesPerRow)
            return dravel_error::fail(
                fmt::format("Bytes per row is too large. Bytes per row: {}", frame.planes[0].bytes_per_row));
        if (auto r = check_plane(frame.planes[0], w * 4, h, "plane"); !r) return r;
    }

    auto it = s.textures.find(channel);
    if (it == s.textures.end() || it->second.width != w || it->second.height != h || it->second.format != frame.format) {
        ChannelTextures t;
        t.width = w;
        t.height = h;
        t.format = frame.format;
        if (nv12) {
            t.main = make_texture(kR8, w, h, false);
            t.secondary = make_texture(kRg8, cw, ch, false);
        } else {
            t.main = make_texture(kRgba8, w, h, frame.format == PixelFormat::BGRA);
        }
        if (it == s.textures.end()) it = s.textures.emplace(std::string(channel), std::move(t)).first;
        else it->second = std::move(t);
    }
    const ChannelTextures& t = it->second;
    if (nv12) {
        upload_plane(t.main, kR8, w, h, frame.planes[0]);
        upload_plane(t.secondary, kRg8, cw, ch, frame.planes[1]);
    } else {
        upload_plane(t.main, kRgba8, w, h, frame.planes[0]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return {};
}

// ---- window surface -----------------------------------------------------------

struct WindowGpu::Impl {
    std::shared_ptr<GpuContext> context;
    SurfaceId id = 0;
    bool transparent = false;
    bool dark_mode = false;
    double scale_factor = 1.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<View> views;
    GLuint vao = 0;
    GLuint vertex_buffer = 0;
    GLuint metadata_buffer = 0;

    ~Impl()
    {
        context->set_surface_channels(id, {});
        if (vao) glDeleteVertexArrays(1, &vao);
        if (vertex_buffer) glDeleteBuffers(1, &vertex_buffer);
        if (metadata_buffer) glDeleteBuffers(1, &metadata_buffer);
    }
};

WindowGpu::WindowGpu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowGpu::~WindowGpu() = default;

dravel_error::Result<std::unique_ptr<WindowGpu>> WindowGpu::create(std::shared_ptr<GpuContext> context,
                                                                   bool transparent, bool dark_mode,
                                                                   double scale_factor, std::uint32_t width,
                                                                   std::uint32_t height)
{
    if (!context) return dravel_error::fail("no GPU context");
    if (!glGetString(GL_VERSION)) return dravel_error::fail("no current GL context for the window surface");
    context->impl_->check_thread();
    auto impl = std::make_unique<Impl>();
    impl->id = context->impl_->next_surface_id++;
    impl->context = std::move(context);
    impl->transparent = transparent;
    impl->dark_mode = dark_mode;
    impl->scale_factor = scale_factor > 0 ? scale_factor : 1.0;
    impl->width = width;
    impl->height = height;

    glGenVertexArrays(1, &impl->vao);
    glGenBuffers(1, &impl->vertex_buffer);
    glGenBuffers(1, &impl->metadata_buffer);
    glBindVertexArray(impl->vao);
    glBindBuffer(GL_ARRAY_BUFFER, impl->vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(Vertex) * 6 * kMaxViews, nullptr, GL_DYNAMIC_DRAW);
    constexpr GLsizei stride = sizeof(Vertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(Vertex, position)));
    const std::size_t offsets[] = {offsetof(Vertex, channel), offsetof(Vertex, is_nv12), offsetof(Vertex, is_dark_mode),
                                   offsetof(Vertex, mirrored)};
    for (GLuint i = 0; i < 4; ++i) {
        glEnableVertexAttribArray(i + 1);
        glVertexAttribIPointer(i + 1, 1, GL_UNSIGNED_INT, stride, reinterpret_cast<const void*>(offsets[i]));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, impl->metadata_buffer);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(FrameMetadata) * kMaxViews, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) return dravel_error::fail("failed to create the window surface's buffers");
    return std::unique_ptr<WindowGpu>(new WindowGpu(std::move(impl)));
}

SurfaceId WindowGpu::id() const { return impl_->id; }
const std::vector<View>& WindowGpu::views() const { return impl_->views; }
void WindowGpu::resize(std::uint32_t width, std::uint32_t height)
{
    impl_->width = width;
    impl_->height = height;
}
void WindowGpu::set_scale_factor(double scale_factor)
{
    if (scale_factor > 0) impl_->scale_factor = scale_factor;
}
void WindowGpu::set_dark_mode(bool dark_mode) { impl_->dark_mode = dark_mode; }

void WindowGpu::set_views(std::vector<View> views)
{
    std::vector<View> kept;
    kept.reserve(views.size());
    for (View& v : views) {
        auto same = std::find_if(kept.begin(), kept.end(), [&](const View& k) { return k.channel == v.channel; });
        if (same != kept.end()) *same = std::move(v);
        else kept.push_back(std::move(v));
    }
    impl_->views = std::move(kept);
    std::vector<std::string> names;
    names.reserve(impl_->views.size());
    for (const View& v : impl_->views) names.push_back(v.channel);
    impl_->context->set_surface_channels(impl_->id, names);
}

namespace {

// Pixels of the surface, physical, origin top left, half-open.
struct PixelRect {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    std::int64_t area() const { return right > left && bottom > top ? (right - left) * (bottom - top) : 0; }
};

// The pixels a view's two triangles surely cover: those whose centre lies at
// least half a pixel inside the view's rectangle (far beyond any rounding of
// the vertices), within the surface.
PixelRect covered_pixels(const View& view, double scale_factor, std::uint32_t width, std::uint32_t height)
{
    auto at = [](double v, std::uint32_t limit) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::clamp(v, -1.0, 1e12)), 0, limit);
    };
    const double left = view.x * scale_factor, top = view.y * scale_factor;
    const double right = (static_cast<double>(view.x) + view.width) * scale_factor;
    const double bottom = (static_cast<double>(view.y) + view.height) * scale_factor;
    return {at(std::ceil(left), width), at(std::ceil(top), height), at(std::floor(right), width),
            at(std::floor(bottom), height)};
}

// Whether the picture leaves part of the view: by more than a thousandth of
// a pixel, well inside the fragment stage's tolerance at the picture's edge.
bool letterboxed(const FrameMetadata& m, const View& view, double scale_factor)
{
    auto differs = [](double a, double b) { return std::abs(a - b) > 1e-3; };
    return differs(m.position[0], view.x * scale_factor) || differs(m.position[1], view.y * scale_factor) ||
           differs(m.size[0], view.width * scale_factor) || differs(m.size[1], view.height * scale_factor);
}

// Whether every fragment centre of the picture falls on a texel centre: the
// frame at its own size, uncropped, at a whole pixel position. There linear
// filtering returns the texel under the centre, which a nearest read gives
// for less.
bool one_texel_per_pixel(const FrameMetadata& m, std::uint32_t texture_width, std::uint32_t texture_height)
{
    return m.cropping[0] == 0 && m.cropping[1] == 0 && m.size[0] == static_cast<float>(texture_width) &&
           m.size[1] == static_cast<float>(texture_height) && std::floor(m.position[0]) == m.position[0] &&
           std::floor(m.position[1]) == m.position[1];
}

} // namespace

dravel_error::Result<void> WindowGpu::render()
{
    Impl& s = *impl_;
    GpuContext::Impl& cx = *s.context->impl_;
    cx.check_thread();
    if (s.views.size() > kMaxViews) return dravel_error::fail("Unable to calculate vertices and metadata, too many views");

    // std::string orders by unsigned bytes, which is the slot order.
    std::array<const View*, kMaxViews> sorted{};
    const std::size_t n = s.views.size();
    for (std::size_t i = 0; i < n; ++i) sorted[i] = &s.views[i];
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n),
              [](const View* a, const View* b) { return a->channel < b->channel; });

    std::array<Vertex, 6 * kMaxViews> vertices{};
    std::array<FrameMetadata, kMaxViews> metadata{};
    std::array<const ChannelTextures*, kMaxViews> slot_textures{};
    std::array<bool, kMaxViews> slot_nearest{};
    std::array<std::size_t, kMaxViews> slot_programs{};
    PixelRect drawn_over;
    const double logical_width = s.width / s.scale_factor;
    const double logical_height = s.height / s.scale_factor;
    for (std::size_t k = 0; k < n; ++k) {
        const View& view = *sorted[k];
        auto t = cx.textures.find(view.channel);
        const ChannelTextures* textures = t == cx.textures.end() ? nullptr : &t->second;
        slot_textures[k] = textures;
        const bool nv12 = textures && textures->format == PixelFormat::NV12;
        const std::uint32_t tw = textures ? textures->width : view.width;
        const std::uint32_t th = textures ? textures->height : view.height;
        metadata[k] = frame_metadata(view, s.scale_factor, tw, th);
        slot_nearest[k] = textures && one_texel_per_pixel(metadata[k], tw, th);
        slot_programs[k] = program_index(nv12, letterboxed(metadata[k], view, s.scale_factor));
        const auto six = view_vertices(view, static_cast<std::uint32_t>(k), logical_width, logical_height, nv12,
                                       s.dark_mode);
        std::copy(six.begin(), six.end(), vertices.begin() + static_cast<std::ptrdiff_t>(6 * k));
        if (const PixelRect r = covered_pixels(view, s.scale_factor, s.width, s.height); r.area() > drawn_over.area())
            drawn_over = r;
    }

    glViewport(0, 0, static_cast<GLsizei>(s.width), static_cast<GLsizei>(s.height));
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    if (s.transparent) glClearColor(0, 0, 0, 0);
    else if (s.dark_mode) glClearColor(10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 1);
    else glClearColor(1, 1, 1, 1);
    // A view over the whole surface writes every pixel (blending is off), so
    // a clear would only be overwritten. Short of that the whole surface is
    // cleared: the renderer clears whole tiles far more cheaply than it
    // draws the bands around a view.
    if (drawn_over.area() != std::int64_t{s.width} * s.height) glClear(GL_COLOR_BUFFER_BIT);
    if (n == 0) return {};

    glBindBuffer(GL_ARRAY_BUFFER, s.vertex_buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(sizeof(Vertex) * 6 * n), vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, s.metadata_buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof metadata, metadata.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kMetadataBinding, s.metadata_buffer);

    glBindVertexArray(s.vao);
    const Program* in_use = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
        const ChannelTextures* t = slot_textures[k];
        const Program& program = cx.programs[slot_programs[k]];
        if (&program != in_use) {
            glUseProgram(program.id);
            glUniform2f(program.surface_size_location, static_cast<float>(s.width), static_cast<float>(s.height));
            in_use = &program;
        }
        glBindSampler(0, slot_nearest[k] ? cx.nearest_sampler : 0);
        const GLuint main = t ? t->main.id : cx.placeholder_main.id;
        const GLuint secondary = t && t->secondary.id ? t->secondary.id : cx.placeholder_secondary.id;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, main);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, secondary);
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(6 * k), 6);
    }
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    if (GLenum e = glGetError(); e != GL_NO_ERROR)
        return dravel_error::fail(fmt::format("failed to draw the previews: GL error 0x{:x}", e));
    return {};
}

} // namespace dravel_preview_compositor
