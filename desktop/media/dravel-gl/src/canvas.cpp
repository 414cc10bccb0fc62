#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "internal.hpp"
#include "shaders.hpp"

namespace dravel_gl {

namespace {

struct Texture {
    GLuint id = 0;
    std::int32_t width = 0, height = 0;
    GLenum format = GL_RGBA8;  // GL_RGBA8 or GL_R8
};

// x' = a x + b y + c, y' = d x + e y + f
struct Affine {
    float a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    static Affine translate(float x, float y) { return {1, 0, x, 0, 1, y}; }
    static Affine rotate_about(float degrees, float px, float py)
    {
        double rad = degrees * 3.14159265358979323846 / 180.0;
        float cs = static_cast<float>(std::cos(rad)), sn = static_cast<float>(std::sin(rad));
        return {cs, -sn, px - cs * px + sn * py, sn, cs, py - sn * px - cs * py};
    }
};

struct Program {
    GLuint id = 0;
    std::map<std::string, GLint, std::less<>> locations;
    GLint at(std::string_view name)
    {
        auto it = locations.find(name);
        if (it != locations.end()) return it->second;
        GLint loc = glGetUniformLocation(id, std::string(name).c_str());
        locations.emplace(std::string(name), loc);
        return loc;
    }
};

GLuint compile(GLenum kind, const char* text, std::string& log)
{
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        log = buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

dravel_error::Result<Program> link(const char* fragment)
{
    std::string log;
    GLuint vs = compile(GL_VERTEX_SHADER, shaders::kVertex, log);
    if (!vs) return dravel_error::fail("Failed to compile vertex shader: " + log);
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, log);
    if (!fs) {
        glDeleteShader(vs);
        return dravel_error::fail("Failed to compile fragment shader: " + log);
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
        glDeleteProgram(p);
        return dravel_error::fail(std::string("Failed to link program: ") + buf);
    }
    return Program{p, {}};
}

struct IRect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

RectF unite(RectF a, RectF b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RectF outset(RectF r, float by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

bool finite(RectF r)
{
    return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Canvas order, premultiplied: blue first.
std::array<float, 4> canvas_color(Color c)
{
    float a = c.a / 255.0f;
    return {c.b / 255.0f * a, c.g / 255.0f * a, c.r / 255.0f * a, a};
}

// The region a motion blur can paint: points whose samples reach the drawn
// shape, for the nearest and the farthest sample (the bounds of the region
// move monotonically between them).
std::optional<RectF> motion_region(RectF shape, RectF current, RectF previous, float zoom_factor)
{
    RectF out = shape;
    const float ks[] = {1.0f, 1.0f - zoom_factor * 19.0f / 20.0f};
    for (int axis = 0; axis < 2; ++axis) {
        float cs = axis ? current.height() : current.width();
        float co = axis ? current.top : current.left;
        float ps = axis ? previous.height() : previous.width();
        float po = axis ? previous.top : previous.left;
        if (cs == 0) return std::nullopt;
        float a = ps / cs;
        float c = po - a * co;
        float lo = axis ? shape.top : shape.left, hi = axis ? shape.bottom : shape.right;
        for (float k : ks) {
            // s = (1 + k - k a) p - k c lies in [lo, hi]
            float slope = 1 + k - k * a;
            if (slope <= 1e-3f) return std::nullopt;
            float p0 = (lo + k * c) / slope, p1 = (hi + k * c) / slope;
            if (axis) {
                out.top = std::min(out.top, p0);
                out.bottom = std::max(out.bottom, p1);
            } else {
                out.left = std::min(out.left, p0);
                out.right = std::max(out.right, p1);
            }
        }
    }
    return out;
}

} // namespace

struct Canvas::Impl {
    Context::State* cx = nullptr;
    std::int32_t width = 0, height = 0;
    Texture target;
    GLuint fbo = 0, vao = 0, vbo = 0;
    Program picture, gradient, blur, downsample, gaussian, composite;
    std::vector<Texture> scratch;  // idle intermediate textures

    struct Cached {
        std::weak_ptr<const void> owner;
        const std::byte* data = nullptr;
        std::uint32_t width = 0, height = 0, bytes_per_row = 0;
        Texture texture;
        bool mipmaps = false;
    };
    std::vector<Cached> pictures;

    ~Impl()
    {
        cx->make_current();
        for (auto& t : scratch) glDeleteTextures(1, &t.id);
        for (auto& p : pictures) glDeleteTextures(1, &p.texture.id);
        glDeleteTextures(1, &target.id);
        for (Program* p : {&picture, &gradient, &blur, &downsample, &gaussian, &composite})
            if (p->id) glDeleteProgram(p->id);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (vao) glDeleteVertexArrays(1, &vao);
        if (fbo) glDeleteFramebuffers(1, &fbo);
    }

    Texture make_texture(std::int32_t w, std::int32_t h, GLenum format)
    {
        Texture t{0, w, h, format};
        glGenTextures(1, &t.id);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    }

    Texture take_scratch(std::int32_t w, std::int32_t h, GLenum format)
    {
        for (std::size_t i = 0; i < scratch.size(); ++i) {
            if (scratch[i].width == w && scratch[i].height == h && scratch[i].format == format) {
                Texture t = scratch[i];
                scratch.erase(scratch.begin() + static_cast<std::ptrdiff_t>(i));
                return t;
            }
        }
        return make_texture(w, h, format);
    }

    void give_back(Texture t)
    {
        scratch.push_back(t);
        // Sizes change with the drawn boxes; keep only the most recent few.
        while (scratch.size() > 12) {
            glDeleteTextures(1, &scratch.front().id);
            scratch.erase(scratch.begin());
        }
    }

    void bind_target(const Texture& t)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.id, 0);
        glViewport(0, 0, t.width, t.height);
    }

    void use(Program& p, const Texture& into, const Affine& to_target)
    {
        glUseProgram(p.id);
        const float m[9] = {to_target.a, to_target.d, 0, to_target.b, to_target.e, 0, to_target.c, to_target.f, 1};
        glUniformMatrix3fv(p.at("u_to_target"), 1, GL_FALSE, m);
        glUniform2f(p.at("u_target_size"), static_cast<float>(into.width), static_cast<float>(into.height));
    }

    void quad(RectF r)
    {
        const float v[8] = {r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom};
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    void bind_texture(int unit, const Texture& t)
    {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, t.id);
    }

    // The texture of a picture: the cached one while its owner lives and the
    // pixels are the same, else a fresh upload (reusing a texture whose owner
    // is gone when the size matches).
    Cached& upload(const Picture& pic)
    {
        Cached* reusable = nullptr;
        for (auto& c : pictures) {
            bool alive = !c.owner.expired();
            if (alive && c.data == pic.data && c.width == pic.width && c.height == pic.height &&
                c.bytes_per_row == pic.bytes_per_row && !pic.owner.owner_before(c.owner) &&
                !c.owner.owner_before(pic.owner))
                return c;
            if (!alive && !reusable && c.width == pic.width && c.height == pic.height) reusable = &c;
        }
        if (!reusable) {
            for (auto it = pictures.begin(); it != pictures.end();) {
                if (it->owner.expired()) {
                    glDeleteTextures(1, &it->texture.id);
                    it = pictures.erase(it);
                } else {
                    ++it;
                }
            }
            pictures.push_back({});
            reusable = &pictures.back();
            Texture t{0, static_cast<std::int32_t>(pic.width), static_cast<std::int32_t>(pic.height), GL_RGBA8};
            glGenTextures(1, &t.id);
            glBindTexture(GL_TEXTURE_2D, t.id);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            reusable->texture = t;
        }
        Cached& c = *reusable;
        c.owner = pic.owner;
        c.data = pic.data;
        c.width = pic.width;
        c.height = pic.height;
        c.bytes_per_row = pic.bytes_per_row;
        c.mipmaps = false;
        glBindTexture(GL_TEXTURE_2D, c.texture.id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pic.bytes_per_row / 4));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(pic.width), static_cast<GLsizei>(pic.height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, pic.data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        return c;
    }

    void draw_shape(const PictureDraw& d, Cached& pic, const Texture& into, const Affine& to_target, RectF area)
    {
        use(picture, into, to_target);
        bind_texture(0, pic.texture);
        glUniform1i(picture.at("u_image"), 0);
        glUniform2f(picture.at("u_image_size"), static_cast<float>(pic.width), static_cast<float>(pic.height));
        glUniform1i(picture.at("u_swap"), d.picture.order == PixelOrder::RGBA);
        float sx = d.destination.width() / d.source.width();
        float sy = d.destination.height() / d.source.height();
        float ax, bx;
        if (d.mirrored) {
            ax = -1.0f / sx;
            bx = (d.destination.left + d.destination.width() + d.source.left * sx) / sx;
        } else {
            ax = 1.0f / sx;
            bx = d.source.left - d.destination.left / sx;
        }
        float ay = 1.0f / sy, by = d.source.top - d.destination.top / sy;
        glUniform4f(picture.at("u_map"), ax, bx, ay, by);
        glUniform4f(picture.at("u_rect"), d.shape.left, d.shape.top, d.shape.right, d.shape.bottom);
        glUniform1f(picture.at("u_radius"), d.corner_radius);
        glUniform1f(picture.at("u_alpha"), std::clamp(d.opacity, 0.0f, 1.0f));
        quad(area);
    }
};

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::~Canvas() = default;

std::int32_t Canvas::width() const { return impl_->width; }
std::int32_t Canvas::height() const { return impl_->height; }

dravel_error::Result<std::unique_ptr<Canvas>> Canvas::create(Context& context, std::int32_t width, std::int32_t height)
{
    GLint max_size = 0;
    context.state().make_current();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (width <= 0 || height <= 0 || width > max_size || height > max_size)
        return dravel_error::fail("Failed to create surface");
    auto impl = std::make_unique<Impl>();
    impl->cx = &context.state();
    impl->width = width;
    impl->height = height;
    struct Source {
        Program* into;
        const char* text;
    } programs[] = {{&impl->picture, shaders::kPicture},     {&impl->gradient, shaders::kGradient},
                    {&impl->blur, shaders::kMotionBlur},      {&impl->downsample, shaders::kDownsample},
                    {&impl->gaussian, shaders::kGaussian},    {&impl->composite, shaders::kComposite}};
    for (auto& p : programs) {
        auto linked = link(p.text);
        if (!linked) return dravel_error::fail(linked.error().context("Failed to create surface"));
        *p.into = std::move(*linked);
    }
    glGenFramebuffers(1, &impl->fbo);
    glGenVertexArrays(1, &impl->vao);
    glGenBuffers(1, &impl->vbo);
    glBindVertexArray(impl->vao);
    glBindBuffer(GL_ARRAY_BUFFER, impl->vbo);
    glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    impl->target = impl->make_texture(width, height, GL_RGBA8);
    impl->bind_target(impl->target);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return dravel_error::fail("Failed to create surface");
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return std::unique_ptr<Canvas>(new Canvas(std::move(impl)));
}

void Canvas::clear(Color color)
{
    Impl& m = *impl_;
    m.cx->make_current();
    m.bind_target(m.target);
    auto c = canvas_color(color);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

void Canvas::fill_linear_gradient(RectF rect, float x0, float y0, Color start, float x1, float y1, Color end)
{
    Impl& m = *impl_;
    m.cx->make_current();
    m.bind_target(m.target);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    m.use(m.gradient, m.target, Affine{});
    glUniform2f(m.gradient.at("u_p0"), x0, y0);
    glUniform2f(m.gradient.at("u_p1"), x1, y1);
    auto c0 = canvas_color(start), c1 = canvas_color(end);
    glUniform4fv(m.gradient.at("u_c0"), 1, c0.data());
    glUniform4fv(m.gradient.at("u_c1"), 1, c1.data());
    m.quad(rect);
    glDisable(GL_BLEND);
}

dravel_error::Result<void> Canvas::draw_picture(const PictureDraw& d)
{
    const Picture& pic = d.picture;
    std::uint64_t w = pic.width, h = pic.height, row = pic.bytes_per_row;
    if (!pic.data || w == 0 || h == 0 || row < w * 4 || row % 4 != 0 || pic.size < (h - 1) * row + w * 4)
        return dravel_error::fail("Unable to create image from data");
    Impl& m = *impl_;
    m.cx->make_current();
    if (!finite(d.shape) || !finite(d.destination) || !finite(d.source) || d.shape.width() <= 0 ||
        d.shape.height() <= 0 || d.source.width() == 0 || d.source.height() == 0 || d.destination.width() == 0 ||
        d.destination.height() == 0)
        return {};  // nothing visible to draw

    Impl::Cached& cached = m.upload(pic);
    float sx = std::fabs(d.destination.width() / d.source.width());
    float sy = std::fabs(d.destination.height() / d.source.height());
    if ((sx < 1.0f || sy < 1.0f) && !cached.mipmaps) {
        glBindTexture(GL_TEXTURE_2D, cached.texture.id);
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        cached.mipmaps = true;
    }

    bool rotated = d.rotation_degrees != 0 && std::isfinite(d.rotation_degrees);
    if (!d.motion_blur && !d.drop_shadow && !rotated) {
        m.bind_target(m.target);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        m.draw_shape(d, cached, m.target, Affine{}, outset(d.shape, 1.0f));
        glDisable(GL_BLEND);
        return {};
    }

    // The drawing goes into a layer, the filters run on it, and the result
    // is composited (rotated, when asked) onto the canvas.
    RectF region = outset(d.shape, 1.0f);
    if (d.motion_blur) {
        auto reach = motion_region(d.shape, d.destination, d.motion_blur->previous, d.motion_blur->zoom_factor);
        region = reach && finite(*reach) ? unite(region, outset(*reach, 1.0f))
                                         : RectF{0, 0, static_cast<float>(m.width), static_cast<float>(m.height)};
    }
    RectF extent = region;
    float sigma = d.drop_shadow ? std::max(d.drop_shadow->sigma, 0.0f) : 0.0f;
    if (d.drop_shadow) {
        RectF moved{region.left + d.drop_shadow->dx, region.top + d.drop_shadow->dy, region.right + d.drop_shadow->dx,
                    region.bottom + d.drop_shadow->dy};
        extent = unite(extent, outset(moved, 3.0f * sigma));
    }
    if (!rotated) {
        float margin = 3.0f * sigma + 2.0f;
        extent.left = std::max(extent.left, -margin);
        extent.top = std::max(extent.top, -margin);
        extent.right = std::min(extent.right, m.width + margin);
        extent.bottom = std::min(extent.bottom, m.height + margin);
    }
    IRect e{static_cast<std::int32_t>(std::floor(extent.left)), static_cast<std::int32_t>(std::floor(extent.top)), 0, 0};
    e.w = static_cast<std::int32_t>(std::ceil(extent.right)) - e.x;
    e.h = static_cast<std::int32_t>(std::ceil(extent.bottom)) - e.y;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (e.empty()) return {};
    if (e.w > max_size || e.h > max_size) return dravel_error::fail("Failed to create drawing layer");
    RectF whole{static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.x + e.w),
                static_cast<float>(e.y + e.h)};
    Affine to_layer = Affine::translate(static_cast<float>(-e.x), static_cast<float>(-e.y));

    glDisable(GL_BLEND);
    Texture drawn = m.take_scratch(e.w, e.h, GL_RGBA8);
    m.bind_target(drawn);
    m.draw_shape(d, cached, drawn, to_layer, whole);
    Texture content = drawn;
    std::optional<Texture> blurred;
    if (d.motion_blur) {
        blurred = m.take_scratch(e.w, e.h, GL_RGBA8);
        m.bind_target(*blurred);
        m.use(m.blur, *blurred, to_layer);
        m.bind_texture(0, drawn);
        glUniform1i(m.blur.at("u_layer"), 0);
        glUniform2f(m.blur.at("u_layer_origin"), whole.left, whole.top);
        glUniform2f(m.blur.at("u_layer_size"), static_cast<float>(e.w), static_cast<float>(e.h));
        const RectF& p = d.motion_blur->previous;
        glUniform1f(m.blur.at("zoom_factor"), d.motion_blur->zoom_factor);
        glUniform2f(m.blur.at("current_size"), d.destination.width(), d.destination.height());
        glUniform2f(m.blur.at("current_origin"), d.destination.left, d.destination.top);
        glUniform2f(m.blur.at("previous_size"), p.width(), p.height());
        glUniform2f(m.blur.at("previous_origin"), p.left, p.top);
        m.quad(whole);
        content = *blurred;
    }

    std::optional<Texture> shadow;
    int factor = 1;
    if (d.drop_shadow) {
        factor = sigma >= 8.0f ? 4 : sigma >= 4.0f ? 2 : 1;
        std::int32_t sw = (e.w + factor - 1) / factor, sh = (e.h + factor - 1) / factor;
        Texture small = m.take_scratch(sw, sh, GL_R8);
        Texture other = m.take_scratch(sw, sh, GL_R8);
        RectF low{0, 0, static_cast<float>(sw), static_cast<float>(sh)};
        m.bind_target(small);
        m.use(m.downsample, small, Affine{});
        m.bind_texture(0, content);
        glUniform1i(m.downsample.at("u_layer"), 0);
        glUniform2f(m.downsample.at("u_layer_size"), static_cast<float>(e.w), static_cast<float>(e.h));
        glUniform1i(m.downsample.at("u_factor"), factor);
        m.quad(low);

        float s = sigma / static_cast<float>(factor);
        int radius = std::clamp(static_cast<int>(std::ceil(3.0f * s)), 0, 63);
        std::array<float, 64> weights{};
        float total = 0;
        for (int k = 0; k <= radius; ++k) {
            weights[k] = s > 0 ? std::exp(-0.5f * k * k / (s * s)) : (k == 0 ? 1.0f : 0.0f);
            total += k ? 2 * weights[k] : weights[k];
        }
        for (auto& wv : weights) wv /= total;
        for (int pass = 0; pass < 2; ++pass) {
            const Texture& from = pass == 0 ? small : other;
            const Texture& into = pass == 0 ? other : small;
            m.bind_target(into);
            m.use(m.gaussian, into, Affine{});
            m.bind_texture(0, from);
            glUniform1i(m.gaussian.at("u_src"), 0);
            glUniform2f(m.gaussian.at("u_size"), static_cast<float>(sw), static_cast<float>(sh));
            glUniform2f(m.gaussian.at("u_dir"), pass == 0 ? 1.0f : 0.0f, pass == 0 ? 0.0f : 1.0f);
            glUniform1i(m.gaussian.at("u_radius"), radius);
            glUniform1fv(m.gaussian.at("u_weights"), 64, weights.data());
            m.quad(low);
        }
        m.give_back(other);
        shadow = small;
    }

    m.bind_target(m.target);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    Affine to_canvas = rotated ? Affine::rotate_about(d.rotation_degrees, d.pivot_x, d.pivot_y) : Affine{};
    m.use(m.composite, m.target, to_canvas);
    m.bind_texture(0, content);
    glUniform1i(m.composite.at("u_layer"), 0);
    glUniform2f(m.composite.at("u_layer_origin"), whole.left, whole.top);
    glUniform2f(m.composite.at("u_layer_size"), static_cast<float>(e.w), static_cast<float>(e.h));
    glUniform1i(m.composite.at("u_has_shadow"), shadow.has_value());
    if (shadow) {
        m.bind_texture(1, *shadow);
        glUniform1i(m.composite.at("u_shadow"), 1);
        glUniform2f(m.composite.at("u_shadow_extent"), static_cast<float>(shadow->width * factor),
                    static_cast<float>(shadow->height * factor));
        glUniform2f(m.composite.at("u_shadow_offset"), d.drop_shadow->dx, d.drop_shadow->dy);
        auto sc = canvas_color(d.drop_shadow->color);
        glUniform4fv(m.composite.at("u_shadow_color"), 1, sc.data());
    } else {
        glUniform1i(m.composite.at("u_shadow"), 0);
    }
    m.quad(whole);
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);

    m.give_back(drawn);
    if (blurred) m.give_back(*blurred);
    if (shadow) m.give_back(*shadow);
    return {};
}

dravel_error::Result<void> Canvas::read_bgra(std::span<std::byte> out)
{
    Impl& m = *impl_;
    std::uint64_t need = static_cast<std::uint64_t>(m.width) * static_cast<std::uint64_t>(m.height) * 4;
    if (out.size() < need) return dravel_error::fail("Unable to read pixels from image");
    m.cx->make_current();
    m.bind_target(m.target);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m.width, m.height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    if (glGetError() != GL_NO_ERROR) return dravel_error::fail("Unable to read pixels from image");
    return {};
}

} // namespace dravel_gl
