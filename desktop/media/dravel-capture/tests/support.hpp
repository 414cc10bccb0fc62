#pragma once

// Test helpers: one private X server per test process (the tests that need a
// screen share it), small windows of the test's own, and waits on channels.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dravel_async/broadcast.hpp>
#include <dravel_media_testing/fixtures.hpp>
#include <dravel_test_display/servers.hpp>

namespace capture_test {

// The shared server (640 x 480), DISPLAY set to it in this process.
inline dravel_test::XServer& x_server()
{
    static dravel_test::XServer server(dravel_test::XServerOptions{640, 480, 24});
    static dravel_test::ScopedEnvironment env(server.environment());
    // Installs the log capture, so failures show their records.
    dravel_media_testing::LogCapture::instance();
    return server;
}

// A connection of the test's own to the shared server.
class TestDisplay {
public:
    TestDisplay()
    {
        x_server();
        XInitThreads();
        display_ = XOpenDisplay(nullptr);
    }
    ~TestDisplay()
    {
        if (display_) XCloseDisplay(display_);
    }
    ::Display* get() const { return display_; }
    ::Window root() const { return DefaultRootWindow(display_); }

    // A mapped top-level window filled with `pixel` (0xRRGGBB), named when
    // `name` is given.
    ::Window window(int x, int y, int w, int h, unsigned long pixel, std::optional<std::string> name,
                    bool override_redirect = false)
    {
        XSetWindowAttributes attrs{};
        attrs.background_pixel = pixel;
        attrs.override_redirect = override_redirect;
        const ::Window win =
            XCreateWindow(display_, root(), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
        if (name) XStoreName(display_, win, name->c_str());
        XMapWindow(display_, win);
        XClearWindow(display_, win);
        XSync(display_, False);
        return win;
    }

    void fill(::Drawable d, int x, int y, int w, int h, unsigned long pixel)
    {
        GC gc = XCreateGC(display_, d, 0, nullptr);
        XSetForeground(display_, gc, pixel);
        XFillRectangle(display_, d, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    void destroy(::Window w)
    {
        XDestroyWindow(display_, w);
        XSync(display_, False);
    }

private:
    ::Display* display_ = nullptr;
};

// Waits up to `timeout` for the next item of a broadcast receiver.
template <class T>
std::optional<T> next(dravel_async::BroadcastReceiver<T>& rx,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = rx.recv_until(until);
        if (!r) return std::nullopt;
        if (*r) return std::move(**r);
        if (r->error().is_closed()) return std::nullopt;
        // Lagged: go on with the oldest kept item.
    }
}

} // namespace capture_test
