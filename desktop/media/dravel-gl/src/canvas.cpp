#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "internal.hpp"
#include "shaders.hpp"

namespace dravel_gl {

namespace {

struct Texture {
    GLuint id = 0;
    // The part in use, from texel (0, 0); drawing into the texture covers it.
    std::int32_t width = 0, height = 0;
    GLenum format = GL_RGBA8;  // GL_RGBA8 or GL_R8
    // The storage, at least the part in use (scratch textures are kept and
    // reused for parts of other sizes).
    std::int32_t storage_width = 0, storage_height = 0;

    // Texture coordinates of the part in use: fit = the part's share of the
    // storage; last = the centre of the part's last texel (where the edge
    // clamps, as a texture of the part's own size would).
    std::array<float, 2> fit() const
    {
        return {static_cast<float>(width) / static_cast<float>(storage_width),
                static_cast<float>(height) / static_cast<float>(storage_height)};
    }
    std::array<float, 2> last() const
    {
        return {(static_cast<float>(width) - 0.5f) / static_cast<float>(storage_width),
                (static_cast<float>(height) - 0.5f) / static_cast<float>(storage_height)};
    }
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

// What two rectangles share (empty, possibly inverted, when nothing).
RectF meet(RectF a, RectF b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool nonempty(RectF r) { return r.width() > 0 && r.height() > 0; }

// Along one axis (0: x, 1: y), the place in `previous` of a point p of a
// drawing that moved from `previous` to `current` is q = a p + c, and its
// motion p - q = g p - c with g = 1 - a.
struct AxisMotion {
    float a, c, g;
};
AxisMotion axis_motion(RectF current, RectF previous, int axis)
{
    float co = axis ? current.top : current.left, cs = axis ? current.height() : current.width();
    float po = axis ? previous.top : previous.left, ps = axis ? previous.height() : previous.width();
    float a = ps / cs;
    return {a, po - a * co, 1.0f - a};
}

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

// Whether every pixel's alpha (the fourth byte in both orders) is 255.
bool all_opaque(const Picture& pic)
{
    for (std::uint32_t y = 0; y < pic.height; ++y) {
        const std::byte* row = pic.data + static_cast<std::size_t>(y) * pic.bytes_per_row;
        std::uint32_t all = 0xffffffffu;
        for (std::uint32_t x = 0; x < pic.width; ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + static_cast<std::size_t>(x) * 4, 4);
            all &= v;
        }
        if ((all >> 24) != 0xffu) return false;
    }
    return true;
}

// A rectangle inside which the drawing of an opaque picture at full
// opacity is opaque: inside the rounded rectangle's straight part, where
// the picture (not its transparent outside) is sampled, and, for a moving
// drawing, `motion` further in (every motion sample stays inside).
RectF opaque_interior(const PictureDraw& d, float picture_w, float picture_h, float motion)
{
    const RectF& r = d.shape;
    float radius = std::clamp(d.corner_radius, 0.0f, std::min(r.width(), r.height()) * 0.5f);
    RectF in = outset(r, -(radius + 1.0f));
    // Destination points whose picture position lies at least half a texel
    // inside the picture (the picture's own edge fades to transparent).
    float sx = d.destination.width() / d.source.width();
    float sy = d.destination.height() / d.source.height();
    float x0, x1;
    if (d.mirrored) {
        float right = d.destination.left + d.destination.width();
        x0 = right - (picture_w - 0.5f - d.source.left) * sx;
        x1 = right - (0.5f - d.source.left) * sx;
    } else {
        x0 = d.destination.left + (0.5f - d.source.left) * sx;
        x1 = d.destination.left + (picture_w - 0.5f - d.source.left) * sx;
    }
    float y0 = d.destination.top + (0.5f - d.source.top) * sy;
    float y1 = d.destination.top + (picture_h - 0.5f - d.source.top) * sy;
    RectF picture_part{std::min(x0, x1) + 1.0f, std::min(y0, y1) + 1.0f, std::max(x0, x1) - 1.0f,
                       std::max(y0, y1) - 1.0f};
    in = {std::max(in.left, picture_part.left), std::max(in.top, picture_part.top),
          std::min(in.right, picture_part.right), std::min(in.bottom, picture_part.bottom)};
    if (motion > 0) in = outset(in, -(motion * 1.2f + 2.0f));
    if (!finite(in) || !(in.width() > 0 && in.height() > 0)) return {};
    return in;
}

// `outer` without `hole`: up to four rectangles.
std::array<RectF, 4> around(RectF outer, RectF hole)
{
    RectF h{std::max(hole.left, outer.left), std::max(hole.top, outer.top), std::min(hole.right, outer.right),
            std::min(hole.bottom, outer.bottom)};
    if (!(h.width() > 0 && h.height() > 0)) return {outer, RectF{}, RectF{}, RectF{}};
    return {RectF{outer.left, outer.top, outer.right, h.top}, RectF{outer.left, h.bottom, outer.right, outer.bottom},
            RectF{outer.left, h.top, h.left, h.bottom}, RectF{h.right, h.top, outer.right, h.bottom}};
}

} // namespace

struct Canvas::Impl {
    Context::State* cx = nullptr;
    std::int32_t width = 0, height = 0;
    Texture target;
    GLuint fbo = 0, vao = 0, vbo = 0;
    Program picture, picture_interior, mip_level, gradient, blur4, blur5, blur20, shadow, composite, enlarge;
    // Programs compiled on first use, one per loop length.
    std::map<std::string, Program, std::less<>> variants;
    std::vector<Texture> scratch;  // idle intermediate textures

    // An opaque fill of the whole canvas (clear or gradient) not drawn yet:
    // the next picture drawn may cover part of it opaquely, and that part
    // is then left out. Every other use of the canvas draws it first.
    struct PendingFill {
        bool gradient = false;
        Color color;  // of a clear
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        Color start, end;
    };
    std::optional<PendingFill> pending;

    struct Cached {
        std::weak_ptr<const void> owner;
        const std::byte* data = nullptr;
        std::uint32_t width = 0, height = 0, bytes_per_row = 0;
        Texture texture;
        int levels = 1;       // in the storage
        int levels_made = 1;  // filled from the current pixels
        RectF levels_part;    // the part of the picture (texels) they are filled for
        bool opaque = false;  // every pixel's alpha is 255
        std::uint64_t used = 0;  // `uses` when last drawn
    };
    std::vector<Cached> pictures;
    std::uint64_t uses = 0;
    // Pictures of one size kept uploaded at most: a video's frames are drawn
    // once or twice each, while the sources hold many of them alive.
    static constexpr int kKeptPerSize = 3;

    ~Impl()
    {
        cx->make_current();
        for (auto& t : scratch) glDeleteTextures(1, &t.id);
        for (auto& p : pictures) glDeleteTextures(1, &p.texture.id);
        glDeleteTextures(1, &target.id);
        for (Program* p : {&picture, &picture_interior, &mip_level, &gradient, &blur4, &blur5, &blur20, &shadow,
                           &composite, &enlarge})
            if (p->id) glDeleteProgram(p->id);
        for (auto& [name, p] : variants) glDeleteProgram(p.id);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (vao) glDeleteVertexArrays(1, &vao);
        if (fbo) glDeleteFramebuffers(1, &fbo);
    }

    Texture make_texture(std::int32_t w, std::int32_t h, GLenum format)
    {
        Texture t{0, w, h, format, w, h};
        glGenTextures(1, &t.id);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glTexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    }

    // A texture with at least w x h texels in use. The drawn boxes change
    // size from frame to frame (a moving layer's every frame), and a new
    // texture costs its whole storage in fresh memory, so storage comes in
    // steps of kScratchStep texels and serves any part up to two steps smaller.
    static constexpr std::int32_t kScratchStep = 128;
    Texture take_scratch(std::int32_t w, std::int32_t h, GLenum format)
    {
        GLint max_size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        auto fits = [](std::int32_t storage, std::int32_t need) {
            return storage >= need && storage - need < 2 * kScratchStep;
        };
        std::size_t best = scratch.size();
        for (std::size_t i = 0; i < scratch.size(); ++i) {
            const Texture& t = scratch[i];
            if (t.format != format || !fits(t.storage_width, w) || !fits(t.storage_height, h)) continue;
            if (best == scratch.size() ||
                std::int64_t{t.storage_width} * t.storage_height <
                    std::int64_t{scratch[best].storage_width} * scratch[best].storage_height)
                best = i;
        }
        if (best < scratch.size()) {
            Texture t = scratch[best];
            scratch.erase(scratch.begin() + static_cast<std::ptrdiff_t>(best));
            t.width = w;
            t.height = h;
            return t;
        }
        auto step_up = [&](std::int32_t v) {
            std::int64_t up = (std::int64_t{v} + kScratchStep - 1) / kScratchStep * kScratchStep;
            return static_cast<std::int32_t>(std::min<std::int64_t>(up, std::max<std::int64_t>(max_size, v)));
        };
        Texture t = make_texture(step_up(w), step_up(h), format);
        t.width = w;
        t.height = h;
        return t;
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
        Cached* oldest = nullptr;
        int same_size = 0;
        for (auto& c : pictures) {
            bool alive = !c.owner.expired();
            if (alive && c.data == pic.data && c.width == pic.width && c.height == pic.height &&
                c.bytes_per_row == pic.bytes_per_row && !pic.owner.owner_before(c.owner) &&
                !c.owner.owner_before(pic.owner)) {
                c.used = ++uses;
                return c;
            }
            if (c.width != pic.width || c.height != pic.height) continue;
            ++same_size;
            if (!alive && !reusable) reusable = &c;
            if (!oldest || c.used < oldest->used) oldest = &c;
        }
        // Enough of this size uploaded: the least recently drawn one takes
        // the new pixels (drawn again, its picture is uploaded again).
        if (!reusable && same_size >= kKeptPerSize) reusable = oldest;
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
            // Storage for the whole mipmap chain, allocated once: later pictures
            // of the same size only replace the pixels.
            auto w = static_cast<std::int32_t>(pic.width), h = static_cast<std::int32_t>(pic.height);
            Texture t{0, w, h, GL_RGBA8, w, h};
            GLsizei levels = 1;
            while ((std::max(w, h) >> levels) > 0) ++levels;
            glGenTextures(1, &t.id);
            glBindTexture(GL_TEXTURE_2D, t.id);
            glTexStorage2D(GL_TEXTURE_2D, levels, GL_RGBA8, w, h);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            reusable->texture = t;
            reusable->levels = levels;
        }
        Cached& c = *reusable;
        c.used = ++uses;
        c.owner = pic.owner;
        c.data = pic.data;
        c.width = pic.width;
        c.height = pic.height;
        c.bytes_per_row = pic.bytes_per_row;
        c.levels_made = 1;
        c.levels_part = {};
        glBindTexture(GL_TEXTURE_2D, c.texture.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pic.bytes_per_row / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(pic.width), static_cast<GLsizei>(pic.height),
                        GL_RGBA, GL_UNSIGNED_BYTE, pic.data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        c.opaque = all_opaque(pic);
        return c;
    }

    // Draws the pending fill except inside `hole` (canvas pixels).
    void flush(RectF hole = {})
    {
        if (!pending) return;
        PendingFill f = *pending;
        pending.reset();
        bind_target(target);
        glDisable(GL_BLEND);
        RectF whole{0, 0, static_cast<float>(width), static_cast<float>(height)};
        // Whole pixels only, so that every pixel lies in exactly one part.
        RectF inner{std::ceil(hole.left), std::ceil(hole.top), std::floor(hole.right), std::floor(hole.bottom)};
        if (f.gradient) {
            use(gradient, target, Affine{});
            glUniform2f(gradient.at("u_p0"), f.x0, f.y0);
            glUniform2f(gradient.at("u_p1"), f.x1, f.y1);
            auto c0 = canvas_color(f.start), c1 = canvas_color(f.end);
            glUniform4fv(gradient.at("u_c0"), 1, c0.data());
            glUniform4fv(gradient.at("u_c1"), 1, c1.data());
        } else {
            auto c = canvas_color(f.color);
            glClearColor(c[0], c[1], c[2], c[3]);
        }
        for (const RectF& part : around(whole, inner)) {
            if (!(part.width() > 0 && part.height() > 0)) continue;
            if (f.gradient) {
                quad(part);
            } else {
                glEnable(GL_SCISSOR_TEST);
                glScissor(static_cast<GLint>(part.left), static_cast<GLint>(part.top),
                          static_cast<GLsizei>(part.width()), static_cast<GLsizei>(part.height()));
                glClear(GL_COLOR_BUFFER_BIT);
                glDisable(GL_SCISSOR_TEST);
            }
        }
    }

    // The mipmap levels a draw shrinking the picture by sx, sy can reach
    // (trilinear filtering reads the level below the one its level of detail
    // names; a rotation can raise it by half a level), made from the level
    // above each, and the picture's filtering set to use them.
    // Each level is made only over the part of the picture drawn (`source`,
    // level 0 texels) and what filtering around it reads: a camera's picture
    // is mostly cropped away.
    void make_levels(Cached& c, float sx, float sy, bool rotated, RectF source)
    {
        float shrink = 1.0f / std::max(std::min(sx, sy), 1e-6f);
        float lod = std::log2(shrink) + (rotated ? 0.5f : 0.0f);
        int wanted = std::clamp(static_cast<int>(std::floor(lod)) + 2, 1, c.levels);
        RectF part{std::min(source.left, source.right), std::min(source.top, source.bottom),
                   std::max(source.left, source.right), std::max(source.top, source.bottom)};
        auto within = [](RectF a, RectF b) {
            return a.left >= b.left && a.top >= b.top && a.right <= b.right && a.bottom <= b.bottom;
        };
        if (wanted <= c.levels_made && within(part, c.levels_part)) return;
        // More levels or another part of the same pixels: the levels again,
        // from the first, over every part asked for (each level is made
        // over what the levels below it read).
        if (c.levels_made > 1) part = unite(part, c.levels_part);
        wanted = std::max(wanted, c.levels_made);
        // The texels of each level to make, from the smallest level up: the
        // part at that level with a margin for the filtering of the draws,
        // and what the level below reads of it (its texel t averages 2t and
        // 2t + 1), with a texel more.
        std::vector<RectF> make(static_cast<std::size_t>(wanted));
        for (int level = wanted - 1; level >= 1; --level) {
            float k = std::ldexp(1.0f, -level);
            RectF r = outset(RectF{part.left * k, part.top * k, part.right * k, part.bottom * k}, 3.0f);
            if (level + 1 < wanted) {
                const RectF& below = make[static_cast<std::size_t>(level) + 1];
                r = unite(r, outset(RectF{below.left * 2, below.top * 2, below.right * 2, below.bottom * 2}, 1.0f));
            }
            float w = static_cast<float>(std::max(c.texture.width >> level, 1));
            float h = static_cast<float>(std::max(c.texture.height >> level, 1));
            make[static_cast<std::size_t>(level)] = {std::clamp(std::floor(r.left), 0.0f, w), std::clamp(std::floor(r.top), 0.0f, h),
                                                     std::clamp(std::ceil(r.right), 0.0f, w),
                                                     std::clamp(std::ceil(r.bottom), 0.0f, h)};
        }
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, c.texture.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        for (int level = 1; level < wanted; ++level) {
            // Read the level above only, draw into this one.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level - 1);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
            Texture into{c.texture.id, std::max(c.texture.width >> level, 1), std::max(c.texture.height >> level, 1),
                         GL_RGBA8, 0, 0};
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.texture.id, level);
            glViewport(0, 0, into.width, into.height);
            use(mip_level, into, Affine{});
            bind_texture(0, c.texture);
            glUniform1i(mip_level.at("u_src"), 0);
            glUniform2f(mip_level.at("u_size"), static_cast<float>(into.width), static_cast<float>(into.height));
            const RectF& r = make[static_cast<std::size_t>(level)];
            if (r.width() > 0 && r.height() > 0) quad(r);
        }
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id, 0);
        glBindTexture(GL_TEXTURE_2D, c.texture.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, wanted - 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        c.levels_made = wanted;
        c.levels_part = part;
    }

    // `body` compiled with `name` defined as `value` (and `flag`, when
    // given, defined as 1); kept for later draws.
    dravel_error::Result<Program*> variant(const char* body, const char* name, int value, const char* flag = nullptr)
    {
        std::string key = fmt::format("{}:{}={}:{}", static_cast<const void*>(body), name, value, flag ? flag : "");
        auto it = variants.find(key);
        if (it != variants.end()) return &it->second;
        std::string text = fmt::format("#version 300 es\n#define {} {}\n{}{}", name, value,
                                       flag ? fmt::format("#define {} 1\n", flag) : std::string(), body);
        auto linked = link(text.c_str());
        if (!linked) return dravel_error::fail(linked.error());
        return &variants.emplace(std::move(key), std::move(*linked)).first->second;
    }

    // `<prefix>_fit` and `<prefix>_last` of a scratch texture sampled by `p`.
    static void fit_uniforms(Program& p, std::string_view prefix, const Texture& t)
    {
        auto fit = t.fit();
        auto last = t.last();
        glUniform2f(p.at(std::string(prefix) + "_fit"), fit[0], fit[1]);
        glUniform2f(p.at(std::string(prefix) + "_last"), last[0], last[1]);
    }

    // The uniforms of a program built on the shape declarations.
    void shape_uniforms(Program& p, const PictureDraw& d, const Cached& pic, float soft = 0)
    {
        bind_texture(0, pic.texture);
        glUniform1i(p.at("u_image"), 0);
        glUniform2f(p.at("u_image_size"), static_cast<float>(pic.width), static_cast<float>(pic.height));
        glUniform1i(p.at("u_swap"), d.picture.order == PixelOrder::RGBA);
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
        glUniform4f(p.at("u_map"), ax, bx, ay, by);
        glUniform4f(p.at("u_rect"), d.shape.left, d.shape.top, d.shape.right, d.shape.bottom);
        glUniform1f(p.at("u_radius"), d.corner_radius);
        glUniform1f(p.at("u_alpha"), std::clamp(d.opacity, 0.0f, 1.0f));
        glUniform1f(p.at("u_soft"), soft);
        glUniform2f(p.at("u_picture_scale"), std::fabs(sx), std::fabs(sy));
    }

    // The shape over `area`. Most of it lies where the shape's edge and the
    // picture's edge weigh nothing (see kPictureInterior); that part is drawn
    // by the cheaper program, the band around it by the full one. The parts
    // meet at whole target pixels, so every pixel is drawn exactly once.
    // `soft`: see shape_uniforms (a drawing at a reduced size).
    void draw_shape(const PictureDraw& d, Cached& pic, const Texture& into, const Affine& to_target, RectF area,
                    float soft = 0)
    {
        RectF inner = opaque_interior(d, static_cast<float>(pic.width), static_cast<float>(pic.height), 0);
        inner = {std::ceil(std::max(inner.left, area.left)), std::ceil(std::max(inner.top, area.top)),
                 std::floor(std::min(inner.right, area.right)), std::floor(std::min(inner.bottom, area.bottom))};
        bool whole_shift = to_target.a == 1 && to_target.b == 0 && to_target.d == 0 && to_target.e == 1 &&
                           to_target.c == std::floor(to_target.c) && to_target.f == std::floor(to_target.f);
        if (!whole_shift || !(inner.width() >= 8 && inner.height() >= 8)) {
            use(picture, into, to_target);
            shape_uniforms(picture, d, pic, soft);
            quad(area);
            return;
        }
        use(picture, into, to_target);
        shape_uniforms(picture, d, pic);
        quads_around(area, inner);
        use(picture_interior, into, to_target);
        shape_uniforms(picture_interior, d, pic);
        // An opaque picture at full opacity is opaque there: what is under
        // it is replaced, so blending (which reads the target) is left out.
        bool replace = pic.opaque && d.opacity >= 1.0f && glIsEnabled(GL_BLEND);
        if (replace) glDisable(GL_BLEND);
        quad(inner);
        if (replace) glEnable(GL_BLEND);
    }

    // Canvas pixels to the texels of a mask that covers `e` at 1/factor.
    static Affine to_mask(const IRect& e, int factor)
    {
        float k = 1.0f / static_cast<float>(factor);
        return {k, 0, -static_cast<float>(e.x) * k, 0, k, -static_cast<float>(e.y) * k};
    }

    // The layer's alpha (transparent outside `layer_area`) averaged into
    // `mask`, which covers `e` at 1/factor.
    void downsample_layer(Program& downsample, const Texture& layer, RectF layer_area, const Texture& mask,
                          const IRect& e, int factor)
    {
        bind_target(mask);
        use(downsample, mask, to_mask(e, factor));
        bind_texture(0, layer);
        glUniform1i(downsample.at("u_layer"), 0);
        glUniform2f(downsample.at("u_layer_origin"), layer_area.left, layer_area.top);
        glUniform2f(downsample.at("u_layer_size"), layer_area.width(), layer_area.height());
        fit_uniforms(downsample, "u_layer", layer);
        quad(mask_area(e, factor));
    }

    static RectF mask_area(const IRect& e, int factor)
    {
        return {static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.x + e.w),
                static_cast<float>(e.y + e.h)};
    }

    // Samples of `layer` (covering `layer_area`) along the motion, drawn
    // into the bound target through `to_target` over `area`: `samples` of
    // them from power `first` down by `step` (see the shader).
    // `opaque`: where the result is certainly opaque; drawn there without
    // blending (the same pixels, without reading the target).
    void motion_samples(const PictureDraw& d, const Texture& layer, RectF layer_area, const Texture& into,
                        const Affine& to_target, RectF area, float first, float step, int samples,
                        RectF opaque = {})
    {
        Program& blur = samples == 4 ? blur4 : samples == 5 ? blur5 : blur20;
        use(blur, into, to_target);
        bind_texture(0, layer);
        glUniform1i(blur.at("u_layer"), 0);
        glUniform2f(blur.at("u_layer_origin"), layer_area.left, layer_area.top);
        glUniform2f(blur.at("u_layer_size"), layer_area.width(), layer_area.height());
        fit_uniforms(blur, "u_layer", layer);
        const RectF& p = d.motion_blur->previous;
        glUniform2f(blur.at("current_size"), d.destination.width(), d.destination.height());
        glUniform2f(blur.at("current_origin"), d.destination.left, d.destination.top);
        glUniform2f(blur.at("previous_size"), p.width(), p.height());
        glUniform2f(blur.at("previous_origin"), p.left, p.top);
        glUniform1f(blur.at("u_first_power"), first);
        glUniform1f(blur.at("u_power_step"), step);
        quads_over(area, opaque);
    }

    // `area` drawn with the bound program; where the result is certainly
    // opaque (`opaque`), without blending: the same pixels, without reading
    // the target.
    void quads_over(RectF area, RectF opaque)
    {
        RectF inner{std::ceil(std::max(opaque.left, area.left)), std::ceil(std::max(opaque.top, area.top)),
                    std::floor(std::min(opaque.right, area.right)), std::floor(std::min(opaque.bottom, area.bottom))};
        if (!(inner.width() >= 8 && inner.height() >= 8) || !glIsEnabled(GL_BLEND)) {
            quad(area);
            return;
        }
        quads_around(area, inner);
        glDisable(GL_BLEND);
        quad(inner);
        glEnable(GL_BLEND);
    }

    // The whole motion blur in one pass: twenty samples.
    void motion_blur(const PictureDraw& d, const Texture& layer, RectF layer_area, const Texture& into,
                     const Affine& to_target, RectF area)
    {
        motion_samples(d, layer, layer_area, into, to_target, area, 1.0f, d.motion_blur->zoom_factor / 20.0f, 20);
    }

    // The texels inside `skip` whose neighbours a radius away (both axes)
    // lie inside it too: what a Gaussian blur that need not give `skip`
    // never reads.
    static RectF shrunk_by_radius(RectF skip, float s)
    {
        float r = static_cast<float>(gaussian_radius(s) + 1);
        return outset(skip, -r);
    }

    static int gaussian_radius(float s) { return std::clamp(static_cast<int>(std::ceil(3.0f * s)), 0, 63); }

    dravel_error::Result<Program*> gaussian_program(float s)
    {
        return variant(shaders::kGaussian, "RADIUS", gaussian_radius(s));
    }

    // `area` drawn with the bound program except inside `skip`.
    void quads_around(RectF area, RectF skip)
    {
        for (const RectF& part : around(area, skip))
            if (nonempty(part)) quad(part);
    }

    // Gaussian blur of `mask` in place (through `other`), sigma in mask
    // texels, with the program of `gaussian_program`. The result is not
    // needed inside `skip` (whole texels); what it reads there is left
    // uncomputed, so the passes before need not fill `shrunk_by_radius(skip)`.
    void gaussian_blur(Program& gaussian, const Texture& mask, const Texture& other, float s, RectF skip = {})
    {
        int radius = gaussian_radius(s);
        std::array<float, 64> weights{};
        float total = 0;
        for (int k = 0; k <= radius; ++k) {
            weights[k] = s > 0 ? std::exp(-0.5f * k * k / (s * s)) : (k == 0 ? 1.0f : 0.0f);
            total += k ? 2 * weights[k] : weights[k];
        }
        for (auto& wv : weights) wv /= total;
        // Taps k and k + 1 (k odd) as one read between them (see kGaussian).
        std::array<float, 33> pair_weights{}, pair_offsets{};
        for (int i = 0; 2 * i + 2 <= radius; ++i) {
            int k = 2 * i + 1;
            float sum = weights[k] + weights[k + 1];
            pair_weights[i] = sum;
            pair_offsets[i] = static_cast<float>(k) + (sum > 0 ? weights[k + 1] / sum : 0.0f);
        }
        RectF low{0, 0, static_cast<float>(mask.width), static_cast<float>(mask.height)};
        for (int pass = 0; pass < 2; ++pass) {
            const Texture& from = pass == 0 ? mask : other;
            const Texture& into = pass == 0 ? other : mask;
            bind_target(into);
            use(gaussian, into, Affine{});
            bind_texture(0, from);
            glUniform1i(gaussian.at("u_src"), 0);
            glUniform2f(gaussian.at("u_size"), static_cast<float>(mask.width), static_cast<float>(mask.height));
            glUniform2f(gaussian.at("u_storage"), static_cast<float>(from.storage_width),
                        static_cast<float>(from.storage_height));
            glUniform2f(gaussian.at("u_dir"), pass == 0 ? 1.0f : 0.0f, pass == 0 ? 0.0f : 1.0f);
            glUniform1fv(gaussian.at("u_weights"), radius + 1, weights.data());
            glUniform1fv(gaussian.at("u_pair_weights"), radius / 2 + 1, pair_weights.data());
            glUniform1fv(gaussian.at("u_pair_offsets"), radius / 2 + 1, pair_offsets.data());
            // The second (vertical) pass reads the first's result up to a
            // radius above and below the texels it must give.
            float reach = pass == 0 ? static_cast<float>(radius + 1) : 0.0f;
            quads_around(low, RectF{skip.left, skip.top + reach, skip.right, skip.bottom - reach});
        }
    }
};

namespace {

// Blurs of large sigmas run on a smaller copy: the smallest power of two
// that brings sigma down to 4 pixels or less.
int shadow_factor(float sigma)
{
    int factor = 1;
    while (sigma / static_cast<float>(factor) > 4.0f && factor < 64) factor *= 2;
    return factor;
}

// The points of a drawing moved from `previous` to `current` whose motion
// samples (powers k_low to 1 of the motion, see kMotionBlur) all land in
// `inside`, 3 pixels in from its edges: what the bilinear reads around the
// samples, at full or half size, and the motion taken at each pass's own
// point can add. Along each axis a sample is affine in that coordinate,
// and between the two powers it moves in a straight line: the two powers
// bound it.
RectF sampled_inside(RectF inside, RectF current, RectF previous, float k_low)
{
    RectF in = outset(inside, -3.0f);
    float lo[2] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    float hi[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    for (int axis = 0; axis < 2; ++axis) {
        float o_lo = axis ? in.top : in.left, o_hi = axis ? in.bottom : in.right;
        // sample p + k (g p - c)
        const auto [a, c, g] = axis_motion(current, previous, axis);
        for (float k : {k_low, 1.0f}) {
            float slope = 1.0f + k * g;
            if (!(slope > 1e-3f)) return {};
            lo[axis] = std::max(lo[axis], (o_lo + k * c) / slope);
            hi[axis] = std::min(hi[axis], (o_hi + k * c) / slope);
        }
    }
    RectF out{lo[0], lo[1], hi[0], hi[1]};
    if (!finite(out) || !(out.width() > 0 && out.height() > 0)) return {};
    return out;
}

// Motion a frame (along either axis) from which a blur is computed at half
// size: its smear then spans four output pixels or more.
constexpr float kHalfSizeMotion = 6.0f;

// The whole canvas pixels where the motion of a drawing moved from
// `previous` to `current` is shorter than kHalfSizeMotion along both axes.
// Along each axis the motion is affine in that coordinate alone (p minus the
// same relative place in the previous box), so the place is a band per axis.
RectF short_motion(RectF current, RectF previous)
{
    float lo[2], hi[2];
    for (int axis = 0; axis < 2; ++axis) {
        const auto [a, c, g] = axis_motion(current, previous, axis);
        constexpr float inf = std::numeric_limits<float>::infinity();
        if (std::fabs(g) < 1e-6f) {
            lo[axis] = std::fabs(c) < kHalfSizeMotion ? -inf : inf;
            hi[axis] = -lo[axis];
        } else {
            float p0 = (c - kHalfSizeMotion) / g, p1 = (c + kHalfSizeMotion) / g;
            lo[axis] = std::ceil(std::min(p0, p1));
            hi[axis] = std::floor(std::max(p0, p1));
        }
        if (!(lo[axis] < hi[axis])) return {};  // NaN too
    }
    return {lo[0], lo[1], hi[0], hi[1]};
}


} // namespace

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
    };
    const std::string blur4 = std::string("#version 300 es\n#define SAMPLES 4\n") + shaders::kMotionBlur;
    const std::string blur5 = std::string("#version 300 es\n#define SAMPLES 5\n") + shaders::kMotionBlur;
    const std::string blur20 = std::string("#version 300 es\n#define SAMPLES 20\n") + shaders::kMotionBlur;
    const Source programs[] = {{&impl->picture, shaders::kPicture},
                               {&impl->picture_interior, shaders::kPictureInterior},
                               {&impl->mip_level, shaders::kMipLevel},
                               {&impl->gradient, shaders::kGradient},
                               {&impl->blur4, blur4.c_str()},       {&impl->blur5, blur5.c_str()},
                               {&impl->blur20, blur20.c_str()},     {&impl->shadow, shaders::kShadow},
                               {&impl->composite, shaders::kComposite},
                               {&impl->enlarge, shaders::kEnlarge}};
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
    m.pending.reset();  // covered by the clear
    if (color.a == 255) {
        m.pending = Impl::PendingFill{false, color};
        return;
    }
    m.bind_target(m.target);
    auto c = canvas_color(color);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
}

void Canvas::fill_linear_gradient(RectF rect, float x0, float y0, Color start, float x1, float y1, Color end)
{
    Impl& m = *impl_;
    m.cx->make_current();
    bool opaque = start.a == 255 && end.a == 255;
    if (opaque && rect.left <= 0 && rect.top <= 0 && rect.right >= static_cast<float>(m.width) &&
        rect.bottom >= static_cast<float>(m.height)) {
        m.pending = Impl::PendingFill{true, {}, x0, y0, x1, y1, start, end};
        return;
    }
    m.flush();
    m.bind_target(m.target);
    // Opaque colours replace what is under them: no blending to do.
    if (!opaque) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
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
    bool rotated = d.rotation_degrees != 0 && std::isfinite(d.rotation_degrees);
    if (sx < 1.0f || sy < 1.0f) m.make_levels(cached, sx, sy, rotated, d.source);

    bool covers = cached.opaque && d.opacity >= 1.0f;
    auto cover = [&](float motion) {
        return covers ? opaque_interior(d, static_cast<float>(cached.width), static_cast<float>(cached.height), motion)
                      : RectF{};
    };
    if (!d.motion_blur && !d.drop_shadow && !rotated) {
        m.flush(cover(0));
        m.bind_target(m.target);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        m.draw_shape(d, cached, m.target, Affine{}, outset(d.shape, 1.0f));
        glDisable(GL_BLEND);
        return {};
    }

    // `region`: where the drawing (blurred, when it moves) can be seen;
    // `extent`: that and its shadow.
    RectF region = outset(d.shape, 1.0f);
    if (d.motion_blur) {
        auto reach = motion_region(d.shape, d.destination, d.motion_blur->previous, d.motion_blur->zoom_factor);
        region = reach && finite(*reach) ? unite(region, outset(*reach, 1.0f))
                                         : RectF{0, 0, static_cast<float>(m.width), static_cast<float>(m.height)};
    }
    RectF extent = region;
    float sigma = d.drop_shadow ? std::max(d.drop_shadow->sigma, 0.0f) : 0.0f;
    float dx = d.drop_shadow ? d.drop_shadow->dx : 0.0f, dy = d.drop_shadow ? d.drop_shadow->dy : 0.0f;
    if (d.drop_shadow) {
        RectF moved{region.left + dx, region.top + dy, region.right + dx, region.bottom + dy};
        extent = unite(extent, outset(moved, 3.0f * sigma));
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    auto to_pixels = [](RectF r) {
        IRect e{static_cast<std::int32_t>(std::floor(r.left)), static_cast<std::int32_t>(std::floor(r.top)), 0, 0};
        e.w = static_cast<std::int32_t>(std::ceil(r.right)) - e.x;
        e.h = static_cast<std::int32_t>(std::ceil(r.bottom)) - e.y;
        return e;
    };
    auto area_of = [](const IRect& e) {
        return RectF{static_cast<float>(e.x), static_cast<float>(e.y), static_cast<float>(e.x + e.w),
                     static_cast<float>(e.y + e.h)};
    };
    int factor = shadow_factor(sigma);
    RectF canvas_area{0, 0, static_cast<float>(m.width), static_cast<float>(m.height)};

    if (!rotated) {
        // Straight onto the canvas: the shadow first, then the drawing over
        // it, which is the same as the drawing over its shadow composited
        // at once. Only what the canvas can show is computed: the shadow's
        // mask reaches 3 sigma beyond the content the canvas's shadow needs.
        float margin = 3.0f * sigma + 2.0f;
        RectF visible = outset(canvas_area, 2.0f);
        RectF needed = unite(visible, RectF{visible.left - dx, visible.top - dy, visible.right - dx,
                                            visible.bottom - dy});
        needed = outset(needed, margin);
        RectF drawn_area{std::max(region.left, needed.left), std::max(region.top, needed.top),
                         std::min(region.right, needed.right), std::min(region.bottom, needed.bottom)};
        IRect r = to_pixels(drawn_area);
        if (r.empty()) return {};
        if (r.w > max_size || r.h > max_size) return dravel_error::fail("Failed to create drawing layer");
        RectF layer_area = area_of(r);
        // The largest motion over the drawn area (the motion is affine in p:
        // largest at a corner); 0 without a motion blur.
        float motion = 0;
        if (d.motion_blur) {
            const RectF& prev = d.motion_blur->previous;
            for (float x : {layer_area.left, layer_area.right})
                for (float y : {layer_area.top, layer_area.bottom}) {
                    float qx = (x - d.destination.left) / d.destination.width() * prev.width() + prev.left;
                    float qy = (y - d.destination.top) / d.destination.height() * prev.height() + prev.top;
                    motion = std::max(motion, std::hypot(x - qx, y - qy));
                }
            if (!std::isfinite(motion)) motion = std::numeric_limits<float>::infinity();
        }

        // Everything that can fail comes before the first scratch texture.
        float step = d.motion_blur ? d.motion_blur->zoom_factor / 20.0f : 0.0f;
        // A moving drawing is blurred in two passes (below), part by part
        // of the canvas: where every sample of the motion lands well inside
        // the drawing (away from its edges and from the picture's) and the
        // motion is kHalfSizeMotion pixels a frame or more along an axis, at
        // half size, then drawn enlarged: the long smear hides what the
        // halving loses, and a quarter of the pixels are computed. Elsewhere
        // (short motion, and the bands along the edges, whose smear of a
        // sharp edge the halving would soften) at full size. Each pass
        // covers only what the next one reads: the last its part of the
        // canvas, the first what the last samples (up to the largest motion
        // away), the layer the drawing's own shape within what the first
        // samples (3 steps of the motion further); samples outside read
        // transparent.
        struct BlurPart {
            int scale = 1;
            // Canvas pixels covered by whole texels at 1/scale, and the texels.
            RectF blurred, averaged, shape;
            IRect blurred_texels, averaged_texels, shape_texels;
            std::vector<RectF> shown;  // the canvas parts it draws, whole pixels
            bool seen() const { return !blurred_texels.empty() && !averaged_texels.empty() && !shape_texels.empty(); }
        };
        auto plan = [&](RectF blurred, RectF averaged, RectF shape, int scale) {
            auto texels = [&](RectF r) {
                float k = static_cast<float>(scale);
                return to_pixels(RectF{r.left / k, r.top / k, r.right / k, r.bottom / k});
            };
            auto covered = [&](IRect t) {
                RectF a = area_of(t);
                float k = static_cast<float>(scale);
                return RectF{a.left * k, a.top * k, a.right * k, a.bottom * k};
            };
            BlurPart p;
            p.scale = scale;
            p.blurred_texels = texels(blurred);
            p.averaged_texels = texels(averaged);
            p.shape_texels = texels(shape);
            p.blurred = covered(p.blurred_texels);
            p.averaged = covered(p.averaged_texels);
            p.shape = covered(p.shape_texels);
            return p;
        };
        RectF blurred_area = layer_area;
        std::vector<BlurPart> parts;
        if (d.motion_blur) {
            if (std::isfinite(motion)) {
                // Samples beyond the canvas's edge see the drawing there (a
                // zoomed screen moving across the edge keeps its colours),
                // as far as one canvas size away.
                float reach = std::min({motion * 1.2f + 2.0f, static_cast<float>(std::max(m.width, m.height)),
                                        static_cast<float>(max_size - std::max(m.width, m.height)) * 0.4f});
                blurred_area = meet(layer_area, canvas_area);
                // Where the samples of a pass over `area` fall, for powers
                // k0 to k1 of the motion: p + k m(p) is affine in p and in
                // k, so the corners and the two powers bound it (each
                // side on its own: a zoom moves the sides unequally).
                const RectF& prev = d.motion_blur->previous;
                auto samples_of = [&](RectF area, float k0, float k1) {
                    constexpr float inf = std::numeric_limits<float>::infinity();
                    RectF out{inf, inf, -inf, -inf};
                    for (float x : {area.left, area.right})
                        for (float y : {area.top, area.bottom}) {
                            float mx = x - ((x - d.destination.left) / d.destination.width() * prev.width() + prev.left);
                            float my = y - ((y - d.destination.top) / d.destination.height() * prev.height() + prev.top);
                            for (float k : {k0, k1})
                                out = unite(out, RectF{x + k * mx, y + k * my, x + k * mx, y + k * my});
                        }
                    return outset(out, 2.0f);
                };
                auto sampled = [&](RectF area, int scale) {
                    RectF averaged = meet(samples_of(area, 1.0f - 16.0f * step, 1.0f), outset(area, reach));
                    RectF shape = meet(outset(d.shape, 1.0f), samples_of(averaged, -3.0f * step, 0.0f));
                    return plan(area, averaged, shape, scale);
                };
                RectF inner = sampled_inside(opaque_interior(d, static_cast<float>(cached.width),
                                                             static_cast<float>(cached.height), 0),
                                             d.destination, prev, 1.0f - 19.0f * step);
                RectF halved = meet(blurred_area, inner);
                RectF slow = meet(blurred_area, short_motion(d.destination, prev));
                std::vector<RectF> full_shown, half_shown;
                if (nonempty(halved)) {
                    for (const RectF& part : around(halved, slow))
                        if (nonempty(part)) half_shown.push_back(part);
                    RectF both = meet(halved, slow);
                    if (nonempty(both)) full_shown.push_back(both);
                }
                for (const RectF& part : around(blurred_area, nonempty(halved) ? halved : RectF{}))
                    if (nonempty(part)) full_shown.push_back(part);
                for (const RectF& part : full_shown) {
                    parts.push_back(sampled(part, 1));
                    parts.back().shown = {part};
                }
                if (!half_shown.empty()) {
                    constexpr float inf = std::numeric_limits<float>::infinity();
                    RectF box{inf, inf, -inf, -inf};
                    for (const RectF& part : half_shown) box = unite(box, part);
                    // A texel beyond, so that the enlarged edge texels are
                    // filtered with their neighbours as everywhere else.
                    parts.push_back(sampled(outset(box, 2.0f), 2));
                    parts.back().shown = std::move(half_shown);
                }
            } else {
                parts.push_back(plan(layer_area, layer_area, meet(outset(d.shape, 1.0f), needed), 1));
                parts.back().shown = {layer_area};
            }
            for (const auto& p : parts)
                if (p.averaged_texels.w > max_size || p.averaged_texels.h > max_size || p.shape_texels.w > max_size ||
                    p.shape_texels.h > max_size || p.blurred_texels.w > max_size || p.blurred_texels.h > max_size)
                    return dravel_error::fail("Failed to create drawing layer");
        }
        IRect e{};  // what the shadow's mask covers: the drawing and the margin its blur reaches
        Program* mask_program = nullptr;
        Program* gaussian_program = nullptr;
        if (d.drop_shadow) {
            e = to_pixels(outset(layer_area, 3.0f * sigma + 1.0f));
            std::int32_t sw = (e.w + factor - 1) / factor, sh = (e.h + factor - 1) / factor;
            if (sw > max_size || sh > max_size) return dravel_error::fail("Failed to create drawing layer");
            e.w = sw * factor;
            e.h = sh * factor;
            auto mp = m.variant(shaders::kShapeMask, "FACTOR", factor, cached.opaque ? "OPAQUE_PICTURE" : nullptr);
            if (!mp) return dravel_error::fail(mp.error());
            auto gp = m.gaussian_program(sigma / static_cast<float>(factor));
            if (!gp) return dravel_error::fail(gp.error());
            mask_program = *mp;
            gaussian_program = *gp;
        }

        // Where the drawing will be opaque, neither the fill under it nor
        // its shadow can show. For a moving drawing, where every sample of
        // the motion lands inside the still drawing's opaque part.
        RectF hole = d.motion_blur && std::isfinite(motion) && covers
                         ? sampled_inside(cover(0), d.destination, d.motion_blur->previous, 1.0f - 19.0f * step)
                         : cover(motion);
        m.flush(hole);

        if (d.drop_shadow) {
            Texture mask = m.take_scratch(e.w / factor, e.h / factor, GL_R8);
            Texture other = m.take_scratch(e.w / factor, e.h / factor, GL_R8);
            glDisable(GL_BLEND);
            // The drawing's alpha at 1/factor; for a moving drawing, the
            // motion blur of that (the shadow's own blur hides the
            // difference from blurring at full size first).
            //
            // The shadow shows only outside `hole`: the mask texels it reads
            // there (a texel beyond, for the filtering) are all the blur
            // must give, and only what those read is computed before it.
            // Under a drawing that covers most of the canvas that is a band
            // along its edges.
            float k = static_cast<float>(factor);
            RectF unseen{std::ceil((hole.left - dx - static_cast<float>(e.x)) / k) + 2.0f,
                         std::ceil((hole.top - dy - static_cast<float>(e.y)) / k) + 2.0f,
                         std::floor((hole.right - dx - static_cast<float>(e.x)) / k) - 2.0f,
                         std::floor((hole.bottom - dy - static_cast<float>(e.y)) / k) - 2.0f};
            float s_mask = sigma / k;
            RectF unread = Impl::shrunk_by_radius(unseen, s_mask);
            RectF unread_on_canvas{unread.left * k + static_cast<float>(e.x), unread.top * k + static_cast<float>(e.y),
                                   unread.right * k + static_cast<float>(e.x),
                                   unread.bottom * k + static_cast<float>(e.y)};
            const Texture& alpha = d.motion_blur ? other : mask;
            m.bind_target(alpha);
            m.use(*mask_program, alpha, Impl::to_mask(e, factor));
            m.shape_uniforms(*mask_program, d, cached);
            // Under a motion blur every alpha texel may be sampled.
            if (d.motion_blur)
                m.quad(Impl::mask_area(e, factor));
            else
                m.quads_around(Impl::mask_area(e, factor), unread_on_canvas);
            if (d.motion_blur) {
                m.bind_target(mask);
                for (const RectF& part : around(Impl::mask_area(e, factor), unread_on_canvas))
                    if (part.width() > 0 && part.height() > 0)
                        m.motion_blur(d, other, Impl::mask_area(e, factor), mask, Impl::to_mask(e, factor), part);
            }
            m.gaussian_blur(*gaussian_program, mask, other, s_mask, unseen);
            m.give_back(other);

            m.bind_target(m.target);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            m.use(m.shadow, m.target, Affine{});
            m.bind_texture(0, mask);
            glUniform1i(m.shadow.at("u_shadow"), 0);
            glUniform2f(m.shadow.at("u_shadow_origin"), static_cast<float>(e.x), static_cast<float>(e.y));
            glUniform2f(m.shadow.at("u_shadow_extent"), static_cast<float>(e.w), static_cast<float>(e.h));
            glUniform2f(m.shadow.at("u_shadow_offset"), dx, dy);
            m.fit_uniforms(m.shadow, "u_shadow", mask);
            auto sc = canvas_color(d.drop_shadow->color);
            glUniform4fv(m.shadow.at("u_shadow_color"), 1, sc.data());
            RectF cast{e.x + dx, e.y + dy, e.x + e.w + dx, e.y + e.h + dy};
            RectF on_canvas{std::max(cast.left, 0.0f), std::max(cast.top, 0.0f),
                            std::min(cast.right, canvas_area.right), std::min(cast.bottom, canvas_area.bottom)};
            m.quads_around(on_canvas, hole);
            m.give_back(mask);
        }

        if (d.motion_blur) {
            // The twenty samples as five of the average of four: sample
            // 4k + j of p lies j steps behind sample 4k, so a pass of the
            // four-sample averages, sampled five times, gives the same sum
            // with nine texture reads a pixel instead of twenty. (Each pass
            // takes the motion at its own point; the motion changes little
            // over the few steps between them.)
            for (BlurPart& part : parts) {
                BlurPart* p = &part;
                if (!p->seen()) continue;  // nothing of it reaches the canvas (its shadow may)
                float k = 1.0f / static_cast<float>(p->scale);
                auto into_part = [&](RectF area) { return Affine{k, 0, -area.left * k, 0, k, -area.top * k}; };
                // At half size the picture is read from the levels made for
                // the full size drawing (none for an enlarged one): what a
                // shrinking read leaves aliased, the smear of four pixels
                // or more averages away.
                glDisable(GL_BLEND);
                Texture drawn = m.take_scratch(p->shape_texels.w, p->shape_texels.h, GL_RGBA8);
                m.bind_target(drawn);
                m.draw_shape(d, cached, drawn, into_part(p->shape), p->shape,
                             p->scale > 1 ? static_cast<float>(p->scale) : 0.0f);
                Texture averages = m.take_scratch(p->averaged_texels.w, p->averaged_texels.h, GL_RGBA8);
                m.bind_target(averages);
                m.motion_samples(d, drawn, p->shape, averages, into_part(p->averaged), p->averaged, 0.0f, step, 4);
                m.give_back(drawn);
                if (p->scale == 1) {
                    m.bind_target(m.target);
                    glEnable(GL_BLEND);
                    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    for (const RectF& shown : p->shown)
                        m.motion_samples(d, averages, p->averaged, m.target, Affine{}, shown, 1.0f, 4.0f * step, 5,
                                         hole);
                } else {
                    Texture blurred = m.take_scratch(p->blurred_texels.w, p->blurred_texels.h, GL_RGBA8);
                    m.bind_target(blurred);
                    m.motion_samples(d, averages, p->averaged, blurred, into_part(p->blurred), p->blurred, 1.0f,
                                     4.0f * step, 5);
                    m.bind_target(m.target);
                    glEnable(GL_BLEND);
                    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
                    m.use(m.enlarge, m.target, Affine{});
                    m.bind_texture(0, blurred);
                    glUniform1i(m.enlarge.at("u_layer"), 0);
                    glUniform2f(m.enlarge.at("u_origin"), p->blurred.left, p->blurred.top);
                    glUniform2f(m.enlarge.at("u_scale"),
                                1.0f / (static_cast<float>(p->scale) * static_cast<float>(blurred.storage_width)),
                                1.0f / (static_cast<float>(p->scale) * static_cast<float>(blurred.storage_height)));
                    // Enlarged texels reach two pixels further than the
                    // full-size drawing would: the opaque part is that much
                    // smaller.
                    for (const RectF& shown : p->shown) m.quads_over(shown, outset(hole, -3.0f));
                    m.give_back(blurred);
                }
                m.give_back(averages);
            }
        } else {
            m.bind_target(m.target);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            m.draw_shape(d, cached, m.target, Affine{}, outset(d.shape, 1.0f));
        }
        glDisable(GL_BLEND);
        glActiveTexture(GL_TEXTURE0);
        return {};
    }

    // Rotated: the drawing goes into a layer in its own coordinates, the
    // filters run on it, and the result is composited rotated.
    IRect e = to_pixels(extent);
    if (e.empty()) return {};
    if (e.w > max_size || e.h > max_size) return dravel_error::fail("Failed to create drawing layer");
    RectF whole = area_of(e);
    Affine to_layer = Affine::translate(static_cast<float>(-e.x), static_cast<float>(-e.y));
    Program* downsample_program = nullptr;
    Program* gaussian_program = nullptr;
    if (d.drop_shadow) {
        auto dp = m.variant(shaders::kDownsample, "FACTOR", factor);
        if (!dp) return dravel_error::fail(dp.error());
        auto gp = m.gaussian_program(sigma / static_cast<float>(factor));
        if (!gp) return dravel_error::fail(gp.error());
        downsample_program = *dp;
        gaussian_program = *gp;
    }
    m.flush();

    glDisable(GL_BLEND);
    Texture drawn = m.take_scratch(e.w, e.h, GL_RGBA8);
    m.bind_target(drawn);
    m.draw_shape(d, cached, drawn, to_layer, whole);
    Texture content = drawn;
    std::optional<Texture> blurred;
    if (d.motion_blur) {
        blurred = m.take_scratch(e.w, e.h, GL_RGBA8);
        m.bind_target(*blurred);
        m.motion_blur(d, drawn, whole, *blurred, to_layer, whole);
        content = *blurred;
    }

    std::optional<Texture> shadow;
    if (d.drop_shadow) {
        std::int32_t sw = (e.w + factor - 1) / factor, sh = (e.h + factor - 1) / factor;
        IRect me{e.x, e.y, sw * factor, sh * factor};
        Texture mask = m.take_scratch(sw, sh, GL_R8);
        Texture other = m.take_scratch(sw, sh, GL_R8);
        m.downsample_layer(*downsample_program, content, whole, mask, me, factor);
        m.gaussian_blur(*gaussian_program, mask, other, sigma / static_cast<float>(factor));
        m.give_back(other);
        shadow = mask;
    }

    m.bind_target(m.target);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    m.use(m.composite, m.target, Affine::rotate_about(d.rotation_degrees, d.pivot_x, d.pivot_y));
    m.bind_texture(0, content);
    glUniform1i(m.composite.at("u_layer"), 0);
    glUniform2f(m.composite.at("u_layer_origin"), whole.left, whole.top);
    glUniform2f(m.composite.at("u_layer_size"), static_cast<float>(e.w), static_cast<float>(e.h));
    m.fit_uniforms(m.composite, "u_layer", content);
    glUniform1i(m.composite.at("u_has_shadow"), shadow.has_value());
    if (shadow) {
        m.bind_texture(1, *shadow);
        glUniform1i(m.composite.at("u_shadow"), 1);
        glUniform2f(m.composite.at("u_shadow_extent"), static_cast<float>(shadow->width * factor),
                    static_cast<float>(shadow->height * factor));
        glUniform2f(m.composite.at("u_shadow_offset"), dx, dy);
        m.fit_uniforms(m.composite, "u_shadow", *shadow);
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
    m.flush();
    m.bind_target(m.target);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, m.width, m.height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    if (glGetError() != GL_NO_ERROR) return dravel_error::fail("Unable to read pixels from image");
    return {};
}

void Canvas::finish()
{
    impl_->cx->make_current();
    impl_->flush();
    glFinish();
}

} // namespace dravel_gl
