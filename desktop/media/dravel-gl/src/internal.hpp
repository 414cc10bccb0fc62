#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <string>

#include <dravel_gl/gl.hpp>

namespace dravel_gl {

struct Context::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string renderer;
    bool software = false;

    // Makes the context current on the calling thread (cheap when it is).
    void make_current() const;
    ~State();
};

} // namespace dravel_gl
