#pragma once

// An EGL context without a window (Mesa's software renderer) and an
// offscreen framebuffer to draw into and read back, top row first, as a
// GtkGLArea's framebuffer would be shown.

#include <GLES3/gl3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <dravel_gl/gl.hpp>

namespace dravel_preview_compositor::testing {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

class Offscreen {
public:
    Offscreen(std::uint32_t width, std::uint32_t height) : width_(width), height_(height)
    {
        glGenFramebuffers(1, &fbo_);
        glGenRenderbuffers(1, &color_);
        glBindRenderbuffer(GL_RENDERBUFFER, color_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    }
    ~Offscreen()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteRenderbuffers(1, &color_);
    }
    bool complete() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void bind() const { glBindFramebuffer(GL_FRAMEBUFFER, fbo_); }

    // The whole framebuffer, rows from the top.
    void read()
    {
        bind();
        std::vector<std::uint8_t> raw(std::size_t{width_} * height_ * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                     raw.data());
        pixels_.resize(raw.size());
        const std::size_t row = std::size_t{width_} * 4;
        for (std::uint32_t y = 0; y < height_; ++y)
            std::copy_n(raw.data() + (height_ - 1 - y) * row, row, pixels_.data() + y * row);
    }
    Rgba at(std::uint32_t x, std::uint32_t y) const
    {
        const std::uint8_t* p = &pixels_[(std::size_t{y} * width_ + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

private:
    std::uint32_t width_, height_;
    GLuint fbo_ = 0, color_ = 0;
    std::vector<std::uint8_t> pixels_;
};

} // namespace dravel_preview_compositor::testing
