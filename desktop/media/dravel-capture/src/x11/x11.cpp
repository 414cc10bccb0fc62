#include "x11/x11.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <dravel_log/log.hpp>

namespace dravel_capture::x11 {

namespace {
constexpr const char* kTarget = "dravel_capture::x11";

thread_local ErrorTrap* t_trap = nullptr;

int on_error(::Display* display, XErrorEvent* event)
{
    if (t_trap) {
        t_trap->record(event->error_code);
        return 0;
    }
    DRAVEL_WARN(kTarget, "X request {} failed: {}", int(event->request_code),
                error_text(display, event->error_code));
    return 0;
}
} // namespace

void init_threads()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&on_error);
    });
}

void DisplayDeleter::operator()(::Display* d) const
{
    if (d) XCloseDisplay(d);
}

dravel_error::Result<DisplayPtr> open_display()
{
    init_threads();
    const char* name = std::getenv("DISPLAY");
    ::Display* d = XOpenDisplay(nullptr);
    if (!d)
        return dravel_error::fail(std::string("Failed to open X display ") +
                                  dravel_error::quoted(name ? name : ""));
    return DisplayPtr(d);
}

ErrorTrap::ErrorTrap(::Display* display) : display_(display), previous_(t_trap)
{
    // Errors of earlier requests belong to whoever made them.
    XSync(display_, False);
    t_trap = this;
}

ErrorTrap::~ErrorTrap()
{
    XSync(display_, False);
    t_trap = previous_;
}

int ErrorTrap::sync()
{
    XSync(display_, False);
    const int e = error_;
    error_ = 0;
    return e;
}

std::string error_text(::Display* display, int code)
{
    char buf[256] = {};
    XGetErrorText(display, code, buf, sizeof buf);
    return std::string(buf) + " (X error " + std::to_string(code) + ")";
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c >> 5) == 0x6) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const std::uint32_t min = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::vector<unsigned long>> property_list(::Display* display, ::Window window, const char* name,
                                                        ::Atom type)
{
    const Atom prop = XInternAtom(display, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ErrorTrap trap(display);
    const int rc = XGetWindowProperty(display, window, prop, 0, 1 << 20, False, type, &actual, &format, &count,
                                      &after, &data);
    if (trap.sync() != 0 || rc != Success || actual == None || format != 32) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Xlib hands 32-bit items as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> out(items, items + count);
    XFree(data);
    return out;
}

dravel_error::Result<std::optional<std::string>> window_title(::Display* display, ::Window window)
{
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ErrorTrap trap(display);
        const int rc = XGetWindowProperty(display, window, net_name, 0, 1 << 16, False, utf8, &actual, &format,
                                          &count, &after, &data);
        const bool ok = trap.sync() == 0 && rc == Success && actual == utf8 && format == 8;
        if (ok) {
            std::string title(reinterpret_cast<const char*>(data), count);
            XFree(data);
            if (!valid_utf8(title)) return dravel_error::fail("Failed to convert window title");
            return std::optional<std::string>(std::move(title));
        }
        if (data) XFree(data);
    }
    XTextProperty text{};
    ErrorTrap trap(display);
    const Status got = XGetWMName(display, window, &text);
    if (trap.sync() != 0 || !got || !text.value) return std::optional<std::string>();
    char** list = nullptr;
    int n = 0;
    std::string title;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &n) == Success && list) {
        if (n > 0 && list[0]) title = list[0];
        XFreeStringList(list);
    } else {
        XFree(text.value);
        return dravel_error::fail("Failed to convert window title");
    }
    XFree(text.value);
    if (!valid_utf8(title)) return dravel_error::fail("Failed to convert window title");
    return std::optional<std::string>(std::move(title));
}

} // namespace dravel_capture::x11
