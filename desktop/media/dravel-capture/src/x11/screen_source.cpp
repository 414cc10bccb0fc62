#include <dravel_capture/screen.hpp>

#include <cmath>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "x11/screen_internal.hpp"
#include "x11/x11.hpp"

namespace dravel_capture {

namespace {

bool blank(const std::string& s)
{
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Windows the user would not pick as a recording: docks, menus, tooltips...
bool tool_like(::Display* d, ::Window w)
{
    auto types = x11::property_list(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!types) return false;
    static const char* const kSkipped[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_UTILITY",       "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",    "_NET_WM_WINDOW_TYPE_DND",
    };
    for (const char* name : kSkipped) {
        const Atom a = XInternAtom(d, name, False);
        for (auto t : *types)
            if (t == a) return true;
    }
    return false;
}

bool hidden(::Display* d, ::Window w)
{
    auto states = x11::property_list(d, w, "_NET_WM_STATE", XA_ATOM);
    if (!states) return false;
    const Atom h = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
    for (auto s : *states)
        if (s == h) return true;
    return false;
}

bool own_window(::Display* d, ::Window w)
{
    auto pid = x11::property_list(d, w, "_NET_WM_PID", XA_CARDINAL);
    return pid && !pid->empty() && (*pid)[0] == static_cast<unsigned long>(::getpid());
}

dravel_error::Result<std::vector<CaptureSourceHandle>> list_displays(::Display* d)
{
    std::vector<CaptureSourceHandle> out;
    const ::Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        x11::ErrorTrap trap(d);
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
        if (trap.sync() != 0 || !res) return dravel_error::fail("Failed to read the screen resources");
        const RROutput primary = XRRGetOutputPrimary(d, root);
        for (int i = 0; i < res->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
            if (!info) continue;
            if (info->connection == RR_Connected && info->crtc != 0) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc);
                if (crtc && crtc->width > 0 && crtc->height > 0) {
                    NativeScreenSource::Display disp;
                    disp.output = res->outputs[i];
                    disp.id = std::to_string(disp.output);
                    disp.name = std::string(info->name, info->nameLen);
                    if (blank(disp.name)) disp.name = default_display_name();
                    disp.x = crtc->x;
                    disp.y = crtc->y;
                    disp.width = crtc->width;
                    disp.height = crtc->height;
                    for (int m = 0; m < res->nmode; ++m) {
                        const XRRModeInfo& mode = res->modes[m];
                        if (mode.id != crtc->mode) continue;
                        const double total = double(mode.hTotal) * double(mode.vTotal);
                        if (total > 0) disp.refresh_rate = std::uint32_t(std::lround(double(mode.dotClock) / total));
                    }
                    disp.scale_factor = 1.0f;
                    disp.is_primary = disp.output == primary;
                    out.push_back(std::make_shared<NativeScreenSource>(std::move(disp)));
                }
                if (crtc) XRRFreeCrtcInfo(crtc);
            }
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
        // A server that names no primary output (Xvfb): the first one is.
        if (primary == None && !out.empty()) {
            auto first = native_screen_source(out.front());
            if (first) {
                std::get<NativeScreenSource::Display>(first->record_mut()).is_primary = true;
                out.front() = std::make_shared<NativeScreenSource>(std::move(*first));
            }
        }
    }
    if (out.empty()) {
        // A server without RandR, or with no active output: the root screen.
        NativeScreenSource::Display disp;
        disp.output = root;
        disp.id = std::to_string(root);
        disp.name = default_display_name();
        disp.width = std::uint32_t(DisplayWidth(d, DefaultScreen(d)));
        disp.height = std::uint32_t(DisplayHeight(d, DefaultScreen(d)));
        disp.is_primary = true;
        out.push_back(std::make_shared<NativeScreenSource>(std::move(disp)));
    }
    return out;
}

dravel_error::Result<std::vector<CaptureSourceHandle>> list_windows(::Display* d)
{
    const ::Window root = DefaultRootWindow(d);
    std::vector<::Window> candidates;
    // With a window manager its client list; without one (a bare server)
    // the mapped top-level windows that carry a name.
    const auto clients = x11::property_list(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    const bool managed = clients.has_value();
    if (managed) {
        for (auto w : *clients) candidates.push_back(::Window(w));
    } else {
        ::Window root_ret = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int n = 0;
        x11::ErrorTrap trap(d);
        if (!XQueryTree(d, root, &root_ret, &parent, &children, &n) || trap.sync() != 0)
            return dravel_error::fail("Failed to list the top-level windows");
        candidates.assign(children, children + n);
        if (children) XFree(children);
    }

    std::vector<CaptureSourceHandle> out;
    for (::Window w : candidates) {
        XWindowAttributes attrs{};
        {
            x11::ErrorTrap trap(d);
            // A window may go away between the list and this question.
            if (!XGetWindowAttributes(d, w, &attrs) || trap.sync() != 0) continue;
        }
        if (attrs.map_state != IsViewable || attrs.override_redirect || attrs.c_class == InputOnly) continue;
        if (hidden(d, w) || own_window(d, w) || tool_like(d, w)) continue;
        auto title = x11::window_title(d, w);
        if (!title) return dravel_error::fail(title.error());
        if (!managed && !*title) continue;
        NativeScreenSource::Window win;
        win.window = w;
        win.id = std::to_string(w);
        win.title = title->value_or("");
        out.push_back(std::make_shared<NativeScreenSource>(std::move(win)));
    }
    return out;
}

} // namespace

std::string default_display_name() { return "Display"; }

const std::string& NativeScreenSource::id() const
{
    return std::visit([](const auto& r) -> const std::string& { return r.id; }, record_);
}

const std::string& NativeScreenSource::name() const
{
    if (const auto* d = std::get_if<Display>(&record_)) return d->name;
    return std::get<Window>(record_).title;
}

dravel_error::Result<ScreenSourceBounds> NativeScreenSource::bounds() const
{
    if (const auto* d = std::get_if<Display>(&record_)) {
        const float s = d->scale_factor;
        return ScreenSourceBounds{d->x, d->y, float(d->width) / s, float(d->height) / s};
    }
    auto display = x11::open_display();
    if (!display) return dravel_error::fail(display.error());
    return detail::bounds_on(display->get(), *this);
}

dravel_error::Result<ScreenSourceBounds> detail::bounds_on(::Display* dpy, const NativeScreenSource& source)
{
    if (!source.is_window()) return source.bounds();
    const auto& w = std::get<NativeScreenSource::Window>(source.record());
    x11::ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    ::Window child = 0;
    int x = 0, y = 0;
    const bool ok = XGetWindowAttributes(dpy, ::Window(w.window), &attrs) &&
                    XTranslateCoordinates(dpy, ::Window(w.window), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    if (const int e = trap.sync(); e != 0 || !ok)
        return dravel_error::fail(dravel_error::Error(x11::error_text(dpy, e ? e : BadWindow)).context("GetWindowRect failed"));
    return ScreenSourceBounds{x, y, float(attrs.width), float(attrs.height)};
}

dravel_error::Result<std::vector<CaptureSourceHandle>> list_screen_sources()
{
    auto display = x11::open_display();
    if (!display) return dravel_error::fail(display.error());
    auto displays = list_displays(display->get());
    if (!displays) return displays;
    auto windows = list_windows(display->get());
    if (!windows) return windows;
    for (auto& w : *windows) displays->push_back(std::move(w));
    return displays;
}

dravel_error::Result<NativeScreenSource> native_screen_source(const CaptureSourceHandle& source)
{
    const auto* native = dynamic_cast<const NativeScreenSource*>(source.get());
    if (!native) return dravel_error::fail("Failed to downcast source to NativeScreenSource");
    return *native;
}

} // namespace dravel_capture
