// The picker's windows on GTK 3 and its pages in WebKitGTK web views. The
// window layer and the web-view host are kept to what the picker needs: the
// monitors with their physical rectangles and names, transparent borderless
// always-on-top windows, a web view with HTML given as text, a script run at
// every document start, page messages, and script evaluation.

#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include <dravel_log/log.hpp>
#include <dravel_screen_picker/picker.hpp>

#include "core.hpp"
#include "page.hpp"

// Last: X11 defines macros (Bool, None, Status) that clash with our names.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#endif

namespace dravel_screen_picker {

namespace {

constexpr const char* kWindowTitle = "Dravel Screen Picker";
constexpr const char* kMessageHandler = "ipc";
constexpr const char* kClosedLoop = "Tried to wake up a closed `EventLoop`";

// Page-to-host messages go through `window.ipc.postMessage`, as the pages of
// the web-view host expect.
constexpr const char* kHostScript =
    "window.ipc = Object.freeze({ postMessage: function (message) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(message)); } });";

struct Monitor {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    std::string name;
    std::optional<double> dpi;
};

// The monitors in the system's order, rectangles in physical desktop pixels.
dravel_error::Result<std::vector<Monitor>> available_monitors(GdkDisplay* display)
{
    std::vector<Monitor> out;
    const int gdk_count = gdk_display_get_n_monitors(display);
    auto gdk_scale = [&](int i) -> std::optional<double> {
        if (i >= gdk_count) return std::nullopt;
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        return m ? std::optional<double>(96.0 * gdk_monitor_get_scale_factor(m)) : std::nullopt;
    };
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* x = gdk_x11_display_get_xdisplay(display);
        int n = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(x, DefaultRootWindow(x), True, &n);
        if (monitors && n > 0) {
            for (int i = 0; i < n; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                char* name = XGetAtomName(x, m.name);
                out.push_back({m.x, m.y, static_cast<std::uint32_t>(std::max(0, m.width)),
                               static_cast<std::uint32_t>(std::max(0, m.height)), name ? name : "", gdk_scale(i)});
                if (name) XFree(name);
            }
            XRRFreeMonitors(monitors);
            return out;
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
#endif
    for (int i = 0; i < gdk_count; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle r;
        gdk_monitor_get_geometry(m, &r);
        const int s = gdk_monitor_get_scale_factor(m);
        const char* model = gdk_monitor_get_model(m);
        out.push_back({r.x * s, r.y * s, static_cast<std::uint32_t>(std::max(0, r.width * s)),
                       static_cast<std::uint32_t>(std::max(0, r.height * s)),
                       model ? model : fmt::format("monitor-{}", i), 96.0 * s});
    }
    if (out.empty()) return dravel_error::fail("Failed to get monitor info: no monitor");
    return out;
}

// Nearest integer, halves away from zero, saturated to T.
template <class T>
T round_saturate(double v)
{
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class ScreenPicker;

struct PickerWindow {
    ScreenPicker* picker = nullptr;
    std::size_t index = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    // Scripts wait here until the page's document has loaded (and with it
    // the bridge), so none lands in the blank document before it.
    bool loaded = false;
    std::deque<std::string> pending;
    bool alive = true;
};

class ScreenPicker final : public PickerHost {
public:
    explicit ScreenPicker(ScreenPickerMode mode) : core_(mode, *this) {}
    ~ScreenPicker() override { release(); }

    dravel_error::Result<void> create(GdkDisplay* display)
    {
        auto monitors = available_monitors(display);
        if (!monitors) return dravel_error::fail(monitors.error());
        for (std::size_t i = 0; i < monitors->size(); ++i) {
            const Monitor& m = (*monitors)[i];
            // Kept before it is made, so a window that fails half-way is
            // still released with the others.
            windows_.push_back(std::make_unique<PickerWindow>());
            PickerWindow& w = *windows_.back();
            w.picker = this;
            w.index = i;
            if (auto r = make_window(w, m, i); !r) return r;
        }
        for (std::size_t i = 0; i < monitors->size(); ++i) {
            const Monitor& m = (*monitors)[i];
            auto r = core_.add_window(
                ScreenPickerStateWindow{static_cast<std::int32_t>(i), m.name, m.x, m.y, m.width, m.height});
            if (!r) return r;
        }
        return {};
    }

    dravel_error::Result<std::optional<ScreenPickerSelection>> run()
    {
        loop_ = g_main_loop_new(nullptr, FALSE);
        running_ = true;
        if (!exit_requested_) g_main_loop_run(loop_);
        running_ = false;
        ended_ = true;
        g_main_loop_unref(loop_);
        loop_ = nullptr;
        release();
        return core_.outcome();
    }

    // PickerHost
    dravel_error::Result<void> post(PickerLoopEvent event) override
    {
        if (ended_) return dravel_error::fail(kClosedLoop);
        struct Posted {
            ScreenPicker* picker;
            PickerLoopEvent event;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Posted*>(data);
                p->picker->on_loop_event(p->event);
                return G_SOURCE_REMOVE;
            },
            new Posted{this, std::move(event)}, [](gpointer data) { delete static_cast<Posted*>(data); });
        return {};
    }

    bool window_exists(std::size_t index) const override
    {
        return index < windows_.size() && windows_[index]->alive;
    }

    dravel_error::Result<void> evaluate_script(std::size_t index, const std::string& script) override
    {
        if (!window_exists(index)) return dravel_error::fail("the picker window is gone");
        PickerWindow& w = *windows_[index];
        if (!w.loaded) {
            w.pending.push_back(script);
            return {};
        }
        webkit_web_view_evaluate_javascript(w.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    }

    double scale_factor(std::size_t index) const override
    {
        if (!window_exists(index)) return 1.0;
        return gtk_widget_get_scale_factor(windows_[index]->window);
    }

private:
    dravel_error::Result<void> make_window(PickerWindow& w, const Monitor& m, std::size_t index)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window) return dravel_error::fail("Failed to create the picker window");
        w.window = window;
        gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_widget_set_app_paintable(window, TRUE);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string bridge = replace_all(
            replace_all(std::string(page::kBridgeScript), "###WINDOW_ID###", std::to_string(index)), "###UNIT_MODE###",
            "physical");
        for (const std::string& source : {std::string(kHostScript), bridge}) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        g_signal_connect(content, "script-message-received::ipc",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             auto* pw = static_cast<PickerWindow*>(data);
                             JSCValue* value = webkit_javascript_result_get_js_value(result);
                             gchar* text = jsc_value_to_string(value);
                             pw->picker->on_page_message(text ? text : "");
                             g_free(text);
                         }),
                         &w);
        if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
            g_object_unref(content);
            return dravel_error::fail("Failed to register the picker's message handler");
        }
        GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
        g_object_unref(content);
        if (!view) return dravel_error::fail("Failed to create the picker's web view");
        w.web_view = WEBKIT_WEB_VIEW(view);
        const GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.web_view, &transparent);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             auto* pw = static_cast<PickerWindow*>(data);
                             pw->picker->on_page_loaded(*pw);
                         }),
                         &w);
        gtk_container_add(GTK_CONTAINER(window), view);

        // Placed in logical units of its monitor's scale.
        const double s = m.dpi ? *m.dpi / 96.0 : 1.0;
        const auto lx = round_saturate<std::int32_t>(m.x / s), ly = round_saturate<std::int32_t>(m.y / s);
        const auto lw = round_saturate<std::uint32_t>(m.width / s), lh = round_saturate<std::uint32_t>(m.height / s);
        const int width = static_cast<int>(std::min<std::uint32_t>(lw, std::numeric_limits<int>::max()));
        const int height = static_cast<int>(std::min<std::uint32_t>(lh, std::numeric_limits<int>::max()));
        gtk_widget_set_size_request(view, width, height);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_window_move(GTK_WINDOW(window), lx, ly);

        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<PickerWindow*>(data)->picker->on_window_closed();
                             return TRUE;
                         }),
                         &w);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             auto* pw = static_cast<PickerWindow*>(data);
                             pw->alive = false;
                             pw->window = nullptr;
                             pw->web_view = nullptr;
                             pw->picker->on_window_closed();
                         }),
                         &w);

        webkit_web_view_load_html(w.web_view, std::string(page::kPage).c_str(), nullptr);
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        return {};
    }

    void on_page_loaded(PickerWindow& w)
    {
        if (w.loaded) return;
        w.loaded = true;
        while (!w.pending.empty() && w.web_view) {
            const std::string script = std::move(w.pending.front());
            w.pending.pop_front();
            webkit_web_view_evaluate_javascript(w.web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    void on_page_message(const std::string& text)
    {
        if (ended_) return;
        core_.handle_ipc_message(text);
    }

    void on_loop_event(const PickerLoopEvent& event)
    {
        if (ended_) return;
        if (core_.handle_loop_event(event) == PickerCore::Control::Exit) exit_loop();
    }

    void on_window_closed()
    {
        if (releasing_ || ended_) return;
        if (core_.handle_window_closed() == PickerCore::Control::Exit) exit_loop();
    }

    void exit_loop()
    {
        exit_requested_ = true;
        if (loop_ && running_) g_main_loop_quit(loop_);
    }

    // Windows and web views go after the loop; each web view's web process
    // is ended with it, so none outlives the picker.
    void release()
    {
        releasing_ = true;
        ended_ = true;
        for (auto& w : windows_) {
            // No callback may reach a window record after this.
            if (w->web_view) {
                g_signal_handlers_disconnect_by_data(w->web_view, w.get());
                g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->web_view), w.get());
            }
            if (w->window) g_signal_handlers_disconnect_by_data(w->window, w.get());
            if (w->web_view) webkit_web_view_terminate_web_process(w->web_view);
            if (w->window) gtk_widget_destroy(w->window);
            w->alive = false;
        }
        windows_.clear();
        // Let GTK and WebKit finish what the destruction queued.
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    PickerCore core_;
    std::vector<std::unique_ptr<PickerWindow>> windows_;
    GMainLoop* loop_ = nullptr;
    bool running_ = false;
    bool exit_requested_ = false;
    bool ended_ = false;
    bool releasing_ = false;
};

} // namespace

dravel_error::Result<std::optional<ScreenPickerSelection>> pick(ScreenPickerMode mode)
{
    if (!gtk_init_check(nullptr, nullptr)) return dravel_error::fail("Failed to initialize GTK: no display");
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return dravel_error::fail("Failed to initialize GTK: no display");
    ScreenPicker picker(mode);
    if (auto r = picker.create(display); !r) return dravel_error::fail(r.error());
    return picker.run();
}

} // namespace dravel_screen_picker
