#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dravel_log/log.hpp>

#include "internal.hpp"

namespace dravel_gl {

namespace {

constexpr std::string_view kTarget = "dravel_gl::context";

struct Egl {
    PFNEGLQUERYDEVICESEXTPROC query_devices = nullptr;
    PFNEGLQUERYDEVICESTRINGEXTPROC query_device_string = nullptr;
    PFNEGLGETPLATFORMDISPLAYEXTPROC get_platform_display = nullptr;

    static const Egl& get()
    {
        static const Egl egl = [] {
            Egl e;
            e.query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
            e.query_device_string =
                reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
            e.get_platform_display =
                reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
            return e;
        }();
        return egl;
    }
};

bool has_word(const char* list, std::string_view word)
{
    if (!list) return false;
    std::string_view s(list);
    std::size_t pos = 0;
    while ((pos = s.find(word, pos)) != std::string_view::npos) {
        bool start = pos == 0 || s[pos - 1] == ' ';
        bool end = pos + word.size() == s.size() || s[pos + word.size()] == ' ';
        if (start && end) return true;
        pos += word.size();
    }
    return false;
}

bool software_renderer(std::string_view renderer)
{
    return renderer.find("llvmpipe") != std::string_view::npos ||
           renderer.find("softpipe") != std::string_view::npos || renderer.find("swrast") != std::string_view::npos;
}

// A GLES 3 context on an initialised display, current on this thread.
std::unique_ptr<Context::State> open_display(EGLDisplay display)
{
    if (display == EGL_NO_DISPLAY) return nullptr;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return nullptr;
    auto state = std::make_unique<Context::State>();
    state->display = display;
    if (!has_word(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context") ||
        !eglBindAPI(EGL_OPENGL_ES_API))
        return nullptr;
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    state->context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (state->context == EGL_NO_CONTEXT) return nullptr;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, state->context)) return nullptr;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    state->renderer = renderer ? renderer : "";
    state->software = software_renderer(state->renderer);
    return state;
}

std::vector<EGLDeviceEXT> devices()
{
    const Egl& egl = Egl::get();
    if (!egl.query_devices) return {};
    EGLint n = 0;
    if (!egl.query_devices(0, nullptr, &n) || n <= 0) return {};
    std::vector<EGLDeviceEXT> out(static_cast<std::size_t>(n));
    if (!egl.query_devices(n, out.data(), &n)) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool env_allows_software()
{
    const char* v = std::getenv(kAllowSoftwareEnv);
    return v && *v && std::strcmp(v, "0") != 0;
}

} // namespace

void Context::State::make_current() const
{
    if (eglGetCurrentContext() != context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

Context::State::~State()
{
    if (display == EGL_NO_DISPLAY) return;
    if (context != EGL_NO_CONTEXT) {
        if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    // The display is shared by every context of the device within the
    // process, so it is left initialised.
}

Context::Context(std::unique_ptr<State> state) : state_(std::move(state)) {}
Context::~Context() = default;

const std::string& Context::renderer() const { return state_->renderer; }
bool Context::is_software() const { return state_->software; }

dravel_error::Result<std::unique_ptr<Context>> Context::hardware(bool allow_software)
{
    allow_software = allow_software || env_allows_software();
    const Egl& egl = Egl::get();
    if (egl.get_platform_display && egl.query_device_string) {
        for (EGLDeviceEXT device : devices()) {
            const char* ext = egl.query_device_string(device, EGL_EXTENSIONS);
            if (has_word(ext, "EGL_MESA_device_software") && !allow_software) continue;
            auto state = open_display(egl.get_platform_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr));
            if (!state) continue;
            if (state->software && !allow_software) continue;
            DRAVEL_DEBUG(kTarget, "Using device renderer {}", state->renderer);
            return std::unique_ptr<Context>(new Context(std::move(state)));
        }
    }
    return dravel_error::fail("Failed to get hardware adapter and device");
}

dravel_error::Result<std::unique_ptr<Context>> Context::software()
{
    const Egl& egl = Egl::get();
    if (egl.get_platform_display && egl.query_device_string) {
        for (EGLDeviceEXT device : devices()) {
            if (!has_word(egl.query_device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software")) continue;
            auto state = open_display(egl.get_platform_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr));
            if (state && state->software) return std::unique_ptr<Context>(new Context(std::move(state)));
        }
    }
    if (egl.get_platform_display) {
        auto state = open_display(egl.get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr));
        if (state && state->software) return std::unique_ptr<Context>(new Context(std::move(state)));
    }
    return dravel_error::fail("No software renderer available");
}

} // namespace dravel_gl
