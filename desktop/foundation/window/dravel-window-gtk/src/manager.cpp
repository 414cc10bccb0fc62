#include "dravel_window_gtk/gtk.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include <dravel_error/fatal.hpp>
#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_json/json.hpp>
#include <dravel_log/log.hpp>

#include <dravel_preview_compositor/compositor.hpp>
#include <dravel_window/scaling.hpp>

#include "app_menu.hpp"
#include "rules.hpp"

namespace dravel_window::gtk {

namespace detail {
extern const char* const kInitScriptTemplate;
}

namespace {

constexpr const char* kTarget = "dravel_window::manager";
constexpr const char* kWindowTarget = "dravel_window::window";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";
constexpr auto kStalePush = std::chrono::milliseconds(100);
constexpr auto kSkipReport = std::chrono::seconds(10);
constexpr int kResizeBorder = 6;
// A redraw starts no further upload once this much time has passed.
constexpr auto kUploadBudget = std::chrono::milliseconds(30);

namespace dpc = dravel_preview_compositor;

void replace_all(std::string& s, std::string_view from, std::string_view to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool prefers_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    bool result = dark;
    if (theme) {
        const std::string name(theme);
        result = result || name.find("-dark") != std::string::npos || name.find(":dark") != std::string::npos;
        g_free(theme);
    }
    return result;
}

struct Window;

// Filled by the web view's button presses: a window drag started by the page
// needs the press that began it.
struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

struct Window {
    WindowId id = 0;
    GtkWindow* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* overlay = nullptr;
    WebKitWebView* webview = nullptr;
    std::optional<std::string> title;
    std::shared_ptr<const std::filesystem::path> bundle_path;
    // Only pages from here may drive the bridge: "dravel://app/", the
    // development server's origin, or nothing (literal HTML).
    std::string allowed_prefix;
    bool maximizable = true;
    bool resizable = true;
    bool decorated = false;
    bool fullscreen = false;
    bool dark = false;
    std::vector<FramebufferView> views;
    std::optional<Press> press;
    // The previews beneath the page: a GL area under the web view, its own
    // GL context (GTK gives each toplevel its own share group), and the
    // frames waiting for its next draw (the newest of each channel).
    GtkWidget* gl = nullptr;
    bool transparent = false;
    std::shared_ptr<dpc::GpuContext> gpu_context;
    std::unique_ptr<dpc::WindowGpu> gpu;
    bool gpu_failed = false;
    std::vector<std::pair<std::string, SharedFramebuffer>> pending;
    // Main events wait here until the page has loaded: a script run before
    // that would meet the blank document that precedes it, and be lost.
    bool page_ready = false;
    std::vector<std::string> held;
    int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
};

class GtkManager;

struct ViewData {
    GtkManager* manager;
    WindowId id;
};

class GtkManager final : public WindowManager {
public:
    GtkManager(Options options, ResourceManager resources)
        : options_(std::move(options)), resources_(std::move(resources)), queue_(std::make_shared<PacketQueue>()),
          handle_(queue_, dravel_async::broadcast<IpcEvent>(kEventBroadcastCapacity).first,
                  dravel_async::broadcast<WindowEvent>(kEventBroadcastCapacity).first),
          app_menu_([this](std::string id) { menu_clicked(std::move(id)); })
    {
        context_ = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context_, "dravel", &GtkManager::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, "dravel");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "dravel");
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed), this);
            g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
        }
    }

    ~GtkManager() override
    {
        drop_windows();
        if (GtkSettings* settings = gtk_settings_get_default())
            g_signal_handlers_disconnect_by_data(settings, this);
        g_object_unref(context_);
    }

    WindowHandle handle() const override { return handle_; }
    std::optional<ResourceManager> resources() const override { return resources_; }

    void run() override
    {
        last_skip_report_ = std::chrono::steady_clock::now();
        auto watcher = std::make_shared<ScalingWatcher>(ScalingWatcher::spawn(queue_));
        scaling_ = [watcher](WindowId id) { watcher->notify_resized(id); };
        const guint source = g_unix_fd_add(queue_->wake_fd(), G_IO_IN, &GtkManager::on_wake, this);
        gtk_main();
        g_source_remove(source);
        queue_->close();
        drop_windows();
        // The watcher's queue closes with its last sender; its thread ends.
        scaling_ = nullptr;
    }

private:
    // ---- broadcasts ------------------------------------------------------

    void emit(WindowEvent e)
    {
        auto sender = handle_.window_events();
        if (!sender.send(std::move(e))) DRAVEL_ERROR(kTarget, "Unable to send manager event: {}", "channel closed");
    }

    void menu_clicked(std::string id) { emit(event::MenuItemClicked{std::move(id)}); }

    Window* find(WindowId id)
    {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    Window* find_native(GtkWindow* native)
    {
        for (auto& [id, w] : windows_)
            if (w->window == native) return w.get();
        return nullptr;
    }

    // ---- the loop ---------------------------------------------------------

    static gboolean on_wake(gint, GIOCondition, gpointer self)
    {
        auto* m = static_cast<GtkManager*>(self);
        for (auto& packet : m->queue_->drain()) {
            if (m->exiting_) break;
            m->handle_packet(packet);
        }
        return G_SOURCE_CONTINUE;
    }

    void handle_packet(WindowPacket& packet)
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_skip_report_ > kSkipReport && skipped_ > 0) {
            DRAVEL_WARN(kTarget, "Skipped {} window requests", skipped_);
            skipped_ = 0;
            last_skip_report_ = now;
        }
        if (std::holds_alternative<request::UpdateFramebuffers>(packet.request) && now - packet.created_at > kStalePush) {
            ++skipped_;
            return;
        }
        std::visit([&](auto& r) { carry_out(r); }, packet.request);
    }

    void carry_out(request::CreateWindow& r)
    {
        const WindowId id = ++last_window_id_;
        auto built = build_window(std::move(r.attributes), id);
        if (!built) {
            DRAVEL_ERROR(kTarget, "Unable to create window: {}", built.error().chain_text());
            if (!r.reply.send(dravel_error::Result<WindowId>(tl::unexpected(built.error()))))
                DRAVEL_ERROR(kTarget, "Unable to send window creation result: {}", "receiver dropped");
            return;
        }
        windows_.emplace(id, std::move(*built));
        if (!r.reply.send(dravel_error::Result<WindowId>(id)))
            DRAVEL_ERROR(kTarget, "Unable to send window creation result: {}", "receiver dropped");
    }

    void carry_out(request::UpdateFramebufferViews& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested framebuffer update for unknown window id: {}", r.window);
            return;
        }
        // A later view of a channel replaces an earlier one.
        std::vector<FramebufferView> views;
        for (auto& v : r.views) {
            auto same = std::find_if(views.begin(), views.end(), [&](const auto& x) { return x.channel == v.channel; });
            if (same != views.end()) {
                *same = std::move(v);
            } else {
                views.push_back(std::move(v));
            }
        }
        w->views = std::move(views);
        if (w->gpu) w->gpu->set_views(preview_views(w->views));
        if (w->gl) gtk_gl_area_queue_render(GTK_GL_AREA(w->gl));
    }

    static std::vector<dpc::View> preview_views(const std::vector<FramebufferView>& views)
    {
        std::vector<dpc::View> out;
        for (const auto& v : views) {
            std::optional<dpc::SizingMode> mode;
            if (v.sizing_mode)
                mode = *v.sizing_mode == FramebufferSizingMode::Fill ? dpc::SizingMode::Fill : dpc::SizingMode::Contain;
            out.push_back({v.channel, v.x, v.y, v.width, v.height, v.mirrored, mode});
        }
        return out;
    }

    void carry_out(request::UpdateFramebuffers& r)
    {
        // A later frame of a channel would overwrite an earlier one's upload,
        // so a window keeps only the newest of each channel until it draws
        // (and a hidden window that never draws holds one frame per channel).
        for (auto& [id, w] : windows_) {
            if (!w->gl) continue;
            for (const auto& f : r.framebuffers) {
                auto same = std::find_if(w->pending.begin(), w->pending.end(),
                                         [&](const auto& p) { return p.first == f.first; });
                if (same != w->pending.end()) {
                    same->second = f.second;
                } else {
                    w->pending.push_back(f);
                }
            }
            gtk_gl_area_queue_render(GTK_GL_AREA(w->gl));
        }
    }

    void carry_out(request::ToggleMaximize& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested maximize for unknown window id: {}", r.window);
            return;
        }
        if (!w->maximizable) return;
        if (gtk_window_is_maximized(w->window)) {
            gtk_window_unmaximize(w->window);
        } else {
            gtk_window_maximize(w->window);
        }
    }

    void carry_out(request::StartDragging& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested dragging for unknown window id: {}", r.window);
            return;
        }
        if (!w->press) {
            DRAVEL_ERROR(kTarget, "Unable to start dragging: {}", "no mouse button is held");
            return;
        }
        gtk_window_begin_move_drag(w->window, static_cast<gint>(w->press->button), static_cast<gint>(w->press->x_root),
                                   static_cast<gint>(w->press->y_root), w->press->time);
        w->press.reset();
    }

    void carry_out(request::CheckOpenWindows&) {}

    void carry_out(request::Show& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested show for unknown window id: {}", r.window);
            return;
        }
        gtk_widget_show(GTK_WIDGET(w->window));
        emit(event::VisibilityChanged{r.window, true});
    }

    void carry_out(request::Hide& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested hide for unknown window id: {}", r.window);
            return;
        }
        gtk_widget_hide(GTK_WIDGET(w->window));
        emit(event::VisibilityChanged{r.window, false});
    }

    void carry_out(request::Close& r)
    {
        if (auto it = windows_.find(r.window); it != windows_.end()) {
            auto w = std::move(it->second);
            windows_.erase(it);
            destroy(*w);
        }
        emit(event::Closed{r.window});
    }

    void carry_out(request::Minimize& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested minimize for unknown window id: {}", r.window);
            return;
        }
        gtk_window_iconify(w->window);
    }

    void carry_out(request::SetMinSize& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested set min size for unknown window id: {}", r.window);
            return;
        }
        GdkGeometry g{};
        g.min_width = std::max(0, r.width);
        g.min_height = std::max(0, r.height);
        gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
    }

    void carry_out(request::SetSize& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested set size for unknown window id: {}", r.window);
            return;
        }
        gint cw = 0, ch = 0;
        gtk_window_get_size(w->window, &cw, &ch);
        const gint width = r.width < 0 ? cw : std::max(1, r.width);
        const gint height = r.height < 0 ? ch : std::max(1, r.height);
        gtk_window_resize(w->window, width, height);
    }

    void carry_out(request::SetTransparency& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested set transparency for unknown window id: {}", r.window);
            return;
        }
        set_transparency(*w, r.transparency.value_or(0.0));
    }

    void carry_out(request::Shortcut& r)
    {
        if (auto id = app_menu_.shortcut(r.ctrl, r.shift, r.meta, r.alt, r.code)) {
            auto sender = handle_.window_events();
            if (!sender.send(event::MenuItemClicked{std::move(*id)}))
                DRAVEL_ERROR(kTarget, "Unable to handle shortcut: {}", "channel closed");
        }
    }

    void carry_out(request::Exit&)
    {
        exiting_ = true;
        gtk_main_quit();
    }

    void carry_out(request::Activate& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested activate for unknown window id: {}", r.window);
            return;
        }
        GtkWidget* widget = GTK_WIDGET(w->window);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        const bool minimised = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
        if (gtk_widget_get_visible(widget) && !minimised && !gtk_window_is_active(w->window))
            gtk_window_present_with_time(w->window, GDK_CURRENT_TIME);
    }

    void carry_out(request::StaleSnapshot& r) { emit(event::StaleSnapshotRequested{r.window}); }

    void carry_out(request::SendIpc& r)
    {
        const std::string script = "window.dravel.ipc.forward(" + dravel_json::write(r.message) + ")";
        if (r.window) {
            if (Window* w = find(*r.window)) send_ipc(*w, script);
            return;
        }
        for (auto& [id, w] : windows_) send_ipc(*w, script);
    }

    void send_ipc(Window& w, const std::string& script)
    {
        if (!w.page_ready) {
            w.held.push_back(script);
            return;
        }
        evaluate(w, script, "Unable to send IPC message: ");
    }

    void carry_out(request::UpdateAppMenu& r)
    {
        if (auto done = app_menu_.update(std::move(r.items)); !done)
            DRAVEL_ERROR(kTarget, "Unable to update app menu: {}", done.error().chain_text());
    }

    void carry_out(request::ShowContextMenu& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested context menu for unknown window id: {}", r.window);
            return;
        }
        if (auto done = app_menu_.show_context_menu(r.items, w->window); !done)
            DRAVEL_ERROR(kTarget, "Unable to show context menu: {}", done.error().chain_text());
    }

    void carry_out(request::ShowMenu& r)
    {
        Window* w = find(r.window);
        if (!w) {
            DRAVEL_WARN(kTarget, "Requested show menu for unknown window id: {}", r.window);
            return;
        }
        app_menu_.show_menu(w->window);
    }

    void carry_out(request::CheckScaling& r)
    {
        Window* w = find(r.window);
        if (!w) return;
        struct Check {
            std::shared_ptr<EventLoopProxy> proxy;
            WindowId id;
            std::int32_t expected;
            int scale;
        };
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->webview));
        const int physical = gtk_widget_get_allocated_width(GTK_WIDGET(w->webview)) * scale;
        auto* check = new Check{queue_, r.window, static_cast<std::int32_t>(rules::logical(physical, scale)), scale};
        webkit_web_view_evaluate_javascript(
            w->webview, "window.innerWidth", -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Check> check(static_cast<Check*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                std::string text;
                if (value) {
                    gchar* s = jsc_value_to_string(value);
                    text = s ? s : "";
                    g_free(s);
                    g_object_unref(value);
                }
                if (error) g_error_free(error);
                handle_scaling_check_result(*check->proxy, check->id, check->expected, check->scale, text);
            },
            check);
    }

    void carry_out(request::ResizeWorkaround& r)
    {
        Window* w = find(r.window);
        if (!w) return;
        // The web view is asked to lay itself out again at its allocation.
        gtk_widget_queue_resize(GTK_WIDGET(w->webview));
    }

    static void handle_scaling_check_result(EventLoopProxy& proxy, WindowId id, std::int32_t expected, int scale,
                                            const std::string& text)
    {
        auto page = rules::parse_inner_width(text);
        if (!page) {
            DRAVEL_ERROR(kWindowTarget, "Failed to parse inner width for webview resize workaround: {}", text);
            return;
        }
        if (!rules::needs_resize_workaround(expected, *page)) return;
        DRAVEL_WARN(kWindowTarget,
                    "Detected scaling issue with webview JS context. Window inner width: {}, JS inner width: {}, scale factor: {}",
                    expected, *page, static_cast<double>(scale));
        if (!proxy.send_event(WindowPacket::make(request::ResizeWorkaround{id})))
            DRAVEL_ERROR(kTarget, "Unable to send event for webview resize workaround: {}", kClosedEventLoop);
    }

    // ---- windows ----------------------------------------------------------

    void evaluate(Window& w, const std::string& script, const char* failure)
    {
        webkit_web_view_evaluate_javascript(
            w.webview, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) {
                    DRAVEL_ERROR(kTarget, "{}{}", static_cast<const char*>(data), error->message);
                    g_error_free(error);
                }
            },
            const_cast<char*>(failure));
    }

    void set_transparency(Window& w, double t)
    {
        const double opacity = std::clamp(1.0 - t, 0.0, 1.0);
        gtk_widget_set_opacity(GTK_WIDGET(w.window), std::round(opacity * 255.0) / 255.0);
    }

    void apply_theme(Window& w)
    {
        w.dark = prefers_dark();
        evaluate(w, w.dark ? "document.body && document.body.classList.add('dark');"
                           : "document.body && document.body.classList.remove('dark');",
                 "Failed to refresh theme: ");
        if (w.gpu) w.gpu->set_dark_mode(w.dark);
        if (w.gl) gtk_gl_area_queue_render(GTK_GL_AREA(w.gl));
    }

    static void on_theme_changed(GObject*, GParamSpec*, gpointer self)
    {
        auto* m = static_cast<GtkManager*>(self);
        for (auto& [id, w] : m->windows_) m->apply_theme(*w);
    }

    dravel_error::Result<void> place(Window& w, const WindowPosition& position)
    {
        if (position.kind == WindowPosition::Kind::None) return {};
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
        if (!primary) return dravel_error::fail("Failed to get primary monitor");
        const int scale = gdk_monitor_get_scale_factor(primary);
        auto physical = [](GdkMonitor* m) {
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            const int s = gdk_monitor_get_scale_factor(m);
            return rules::Rect{r.x * s, r.y * s, r.width * s, r.height * s};
        };
        std::vector<rules::Rect> displays;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            displays.push_back(physical(gdk_display_get_monitor(display, i)));
        gint width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        bool warned = false;
        auto at = rules::place(position, physical(primary), displays, width * scale, height * scale, &warned);
        if (warned) DRAVEL_WARN(kWindowTarget, "Window position is outside of any display, repositioning it...");
        if (at) gtk_window_move(w.window, at->x / scale, at->y / scale);
        return {};
    }

    void set_icon(Window& w)
    {
        // A round badge drawn here rather than shipped as a file.
        GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 256, 256);
        if (!icon) {
            DRAVEL_ERROR(kWindowTarget, "Failed to load icon: {}", "out of memory");
            return;
        }
        const int stride = gdk_pixbuf_get_rowstride(icon);
        guchar* px = gdk_pixbuf_get_pixels(icon);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                guchar* p = px + y * stride + x * 4;
                const double dx = x - 127.5, dy = y - 127.5, d = std::sqrt(dx * dx + dy * dy);
                const bool dot = std::hypot(dx, dy + 8) < 44;
                p[0] = dot ? 255 : 232;
                p[1] = dot ? 255 : 64;
                p[2] = dot ? 255 : 72;
                p[3] = d < 120 ? 255 : d < 121 ? 128 : 0;
            }
        }
        gtk_window_set_icon(w.window, icon);
        g_object_unref(icon);
    }

    dravel_error::Result<std::unique_ptr<Window>> build_window(WindowAttributes a, WindowId id)
    {
        auto w = std::make_unique<Window>();
        w->id = id;
        w->title = a.title;
        w->maximizable = a.maximizable;
        w->resizable = a.resizable;
        w->decorated = a.title.has_value() && !a.decorations_hidden;

        // What the web view will show, checked before anything is built.
        std::string uri;
        std::optional<std::string> html;
        if (const auto* folder = std::get_if<std::filesystem::path>(&a.content)) {
            w->bundle_path = std::make_shared<const std::filesystem::path>(*folder);
            uri = "dravel://app/index.html";
            w->allowed_prefix = "dravel://app/";
        } else {
            const auto& text = std::get<std::string>(a.content);
            if (text.find("://") == std::string::npos) {
                html = text;
                w->allowed_prefix = "about:blank";
            } else {
                if (!rules::loopback_url(text))
                    return dravel_error::fail("a development page is only loaded from a loopback address: " + text);
                uri = text;
                w->allowed_prefix = rules::origin_of(text) + "/";
            }
        }

        GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        w->window = GTK_WINDOW(top);
        gtk_window_set_title(w->window, a.title ? a.title->c_str() : "Dravel");
        gtk_window_set_decorated(w->window, w->decorated);
        gtk_window_set_resizable(w->window, a.resizable);
        if (a.min_size) {
            GdkGeometry g{};
            g.min_width = static_cast<gint>(std::lround(a.min_size->width));
            g.min_height = static_cast<gint>(std::lround(a.min_size->height));
            gtk_window_set_geometry_hints(w->window, nullptr, &g, GDK_HINT_MIN_SIZE);
        }
        const LogicalSize size = a.size.value_or(LogicalSize{800, 600});
        gtk_window_set_default_size(w->window, static_cast<gint>(std::lround(size.width)),
                                    static_cast<gint>(std::lround(size.height)));
        if (a.always_on_top) gtk_window_set_keep_above(w->window, TRUE);
        if (a.transparent) {
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(top))) gtk_widget_set_visual(top, rgba);
            gtk_widget_set_app_paintable(top, TRUE);
        }
        set_icon(*w);

        w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(top), w->box);
        w->overlay = gtk_overlay_new();

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string script = init_script(a.root.value_or("###ROOT###"), prefers_dark(), options_.version);
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        webkit_user_content_manager_register_script_message_handler(content, "ipc");

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_user_agent(settings, kUserAgent);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (std::getenv("DRAVEL_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                  content, "settings", settings, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        w->webview = WEBKIT_WEB_VIEW(view);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->webview, &clear);

        auto* data = new ViewData{this, id};
        g_object_set_data_full(G_OBJECT(view), "dravel-view", data, +[](gpointer p) { delete static_cast<ViewData*>(p); });
        g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_page_message), data);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), data);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);

        w->transparent = a.transparent;
        w->gl = gtk_gl_area_new();
        gtk_gl_area_set_required_version(GTK_GL_AREA(w->gl), 3, 3);
        gtk_gl_area_set_has_alpha(GTK_GL_AREA(w->gl), a.transparent);
        gtk_gl_area_set_auto_render(GTK_GL_AREA(w->gl), FALSE);
        g_signal_connect(w->gl, "render", G_CALLBACK(on_gl_render), data);
        g_signal_connect(w->gl, "resize", G_CALLBACK(on_gl_resize), data);
        // The page lies over the previews and shows them where it leaves its
        // background empty.
        gtk_container_add(GTK_CONTAINER(w->overlay), w->gl);
        gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), view);
        app_menu_.attach(w->window, GTK_BOX(w->box));
        gtk_box_pack_end(GTK_BOX(w->box), w->overlay, TRUE, TRUE, 0);

        g_signal_connect(top, "delete-event", G_CALLBACK(on_delete), data);
        g_signal_connect(top, "configure-event", G_CALLBACK(on_configure), data);
        g_signal_connect(top, "window-state-event", G_CALLBACK(on_window_state), data);
        g_signal_connect(top, "realize", G_CALLBACK(on_realize), data);

        if (html) {
            webkit_web_view_load_html(w->webview, html->c_str(), nullptr);
        } else {
            webkit_web_view_load_uri(w->webview, uri.c_str());
        }
        gtk_widget_show_all(top);
        if (a.excluded_from_capture) exclude_from_capture(*w);

        if (auto placed = place(*w, a.position); !placed)
            DRAVEL_ERROR(kWindowTarget, "Failed to set initial position: {}", placed.error().chain_text());
        if (a.opacity) set_transparency(*w, *a.opacity);
        w->dark = prefers_dark();

        return w;
    }

    void exclude_from_capture(Window& w)
    {
        // Screen capture of this program leaves out windows that carry this
        // property; other programs are not told.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (!gdk) return;
        const guint32 one = 1;
        gdk_property_change(gdk, gdk_atom_intern_static_string("_DRAVEL_EXCLUDE_FROM_CAPTURE"),
                            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(&one), 1);
    }

    void destroy(Window& w)
    {
        if (w.gl) {
            g_signal_handlers_disconnect_matched(w.gl, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_gl_render, nullptr);
            g_signal_handlers_disconnect_matched(w.gl, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_gl_resize, nullptr);
            if (gtk_widget_get_realized(w.gl)) gtk_gl_area_make_current(GTK_GL_AREA(w.gl));
            w.gpu.reset();
            w.gpu_context.reset();
        }
        app_menu_.detach(w.window);
        g_signal_handlers_disconnect_matched(w.window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_delete, nullptr);
        g_signal_handlers_disconnect_matched(w.window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_configure, nullptr);
        g_signal_handlers_disconnect_matched(w.window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_window_state, nullptr);
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.webview);
        g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, (gpointer)on_page_message, nullptr);
        webkit_web_view_try_close(w.webview);
        gtk_widget_destroy(GTK_WIDGET(w.window));
    }

    void drop_windows()
    {
        auto windows = std::move(windows_);
        windows_.clear();
        for (auto& [id, w] : windows) destroy(*w);
    }

    // ---- signals ------------------------------------------------------------

    // The window the callback names, if it is still open.
    static Window* lookup(gpointer data)
    {
        auto* d = static_cast<ViewData*>(data);
        return d->manager->find(d->id);
    }

    static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* d = static_cast<ViewData*>(data);
        Window* w = d->manager->find(d->id);
        if (!w) return;
        // Only the page the window was opened on may drive the bridge.
        const char* current = webkit_web_view_get_uri(w->webview);
        if (!current || std::string_view(current).rfind(w->allowed_prefix, 0) != 0) {
            DRAVEL_ERROR("dravel_window::ipc", "Failed to parse IPC request: message from a page that is not the window's own");
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) {
            DRAVEL_ERROR("dravel_window::ipc", "Failed to parse IPC request: the message is not a text");
            return;
        }
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        handle_page_message(std::string_view(text ? text : "", size), d->id, d->manager->handle_);
        g_bytes_unref(bytes);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        Window* w = lookup(data);
        if (!w) return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.rfind(w->allowed_prefix, 0) == 0) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->allowed_prefix == "about:blank" &&
            uri == "about:blank")
            return FALSE;
        DRAVEL_WARN(kWindowTarget, "Refused to leave the window's page for {}", uri.substr(0, uri.find('?')));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The window's GPU surface, made on its first draw (its GL context is
    // current then). A window without one shows no previews.
    static bool ensure_gpu(Window* w, GtkWidget* widget)
    {
        if (w->gpu) return true;
        if (w->gpu_failed) return false;
        w->gpu_failed = true;
        auto* area = GTK_GL_AREA(widget);
        if (GError* error = gtk_gl_area_get_error(area)) {
            DRAVEL_ERROR(kWindowTarget, "Unable to create GPU surface: {}; previews are not shown", error->message);
            return false;
        }
        auto context = dpc::GpuContext::create();
        if (!context) {
            DRAVEL_ERROR(kWindowTarget, "Unable to create GPU surface: {}; previews are not shown", context.error().chain_text());
            return false;
        }
        const int scale = gtk_widget_get_scale_factor(widget);
        const auto width = static_cast<std::uint32_t>(gtk_widget_get_allocated_width(widget) * scale);
        const auto height = static_cast<std::uint32_t>(gtk_widget_get_allocated_height(widget) * scale);
        auto gpu = dpc::WindowGpu::create(*context, w->transparent, w->dark, scale, width, height);
        if (!gpu) {
            DRAVEL_ERROR(kWindowTarget, "Unable to create GPU surface: {}; previews are not shown", gpu.error().chain_text());
            return false;
        }
        w->gpu_context = std::move(*context);
        w->gpu = std::move(*gpu);
        w->gpu->set_views(preview_views(w->views));
        w->gpu_failed = false;
        return true;
    }

    static void on_gl_resize(GtkGLArea* area, gint width, gint height, gpointer data)
    {
        Window* w = lookup(data);
        if (!w || !w->gpu) return;
        w->gpu->set_scale_factor(gtk_widget_get_scale_factor(GTK_WIDGET(area)));
        w->gpu->resize(static_cast<std::uint32_t>(std::max(0, width)), static_cast<std::uint32_t>(std::max(0, height)));
    }

    static gboolean on_gl_render(GtkGLArea* area, GdkGLContext*, gpointer data)
    {
        Window* w = lookup(data);
        if (!w || !ensure_gpu(w, GTK_WIDGET(area))) return FALSE;
        const auto t0 = std::chrono::steady_clock::now();
        auto pending = std::move(w->pending);
        w->pending.clear();
        for (auto& record : pending) {
            if (std::chrono::steady_clock::now() - t0 > kUploadBudget) {
                w->pending.push_back(std::move(record));
                continue;
            }
            if (auto pushed = push(*w->gpu_context, record.first, *record.second); !pushed)
                DRAVEL_ERROR(kTarget, "Unable to push channel data: {}", pushed.error().chain_text());
        }
        if (auto drawn = w->gpu->render(); !drawn)
            DRAVEL_ERROR(kTarget, "Unable to redraw window: {}", drawn.error().chain_text());
        if (!w->pending.empty()) gtk_gl_area_queue_render(area);
        return TRUE;
    }

    static dravel_error::Result<void> push(dpc::GpuContext& context, const std::string& channel, const Framebuffer& fb)
    {
        std::array<FramebufferPlane, 3> planes{};
        const std::size_t count = std::min<std::size_t>(fb.planes(planes), 3);
        dpc::Frame frame;
        frame.width = fb.width();
        frame.height = fb.height();
        frame.format = fb.format() == FramebufferFormat::Nv12   ? dpc::PixelFormat::NV12
                       : fb.format() == FramebufferFormat::Rgba ? dpc::PixelFormat::RGBA
                                                                : dpc::PixelFormat::BGRA;
        for (std::size_t i = 0; i < count; ++i)
            frame.planes[i] = {std::span<const std::byte>(planes[i].data, planes[i].size), planes[i].bytes_per_row};
        frame.plane_count = static_cast<std::uint8_t>(count);
        return context.push_channel_data(channel, frame);
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data)
    {
        Window* w = lookup(data);
        if (!w || e->type != GDK_BUTTON_PRESS) return FALSE;
        w->press = Press{e->button, e->x_root, e->y_root, e->time};
        // Undecorated windows still resize at their edges.
        if (w->decorated || !w->resizable || e->button != 1) return FALSE;
        const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->window));
        const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->window));
        gint x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(w->webview), GTK_WIDGET(w->window), static_cast<gint>(e->x),
                                         static_cast<gint>(e->y), &x, &y);
        const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
        const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
        if (!(left || right || top || bottom)) return FALSE;
        GdkWindowEdge edge = top ? (left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                             : bottom ? (left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                             : left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
        gtk_window_begin_resize_drag(w->window, edge, static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                     static_cast<gint>(e->y_root), e->time);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto* d = static_cast<ViewData*>(data);
        Window* w = d->manager->find(d->id);
        if (!w) return;
        if (event == WEBKIT_LOAD_STARTED) w->page_ready = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        w->page_ready = true;
        auto held = std::move(w->held);
        w->held.clear();
        for (const auto& script : held) d->manager->evaluate(*w, script, "Unable to send IPC message: ");
        d->manager->apply_theme(*w);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* d = static_cast<ViewData*>(data);
        if (d->manager->find(d->id)) {
            d->manager->emit(event::CloseRequested{d->id});
        } else {
            DRAVEL_WARN(kTarget, "Requested close for unknown internal window id: {}", d->id);
        }
        return TRUE;  // the runtime decides
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
    {
        auto* d = static_cast<ViewData*>(data);
        Window* w = d->manager->find(d->id);
        if (!w) return FALSE;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
        if (!gdk) return FALSE;
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        const int scale = gdk_window_get_scale_factor(gdk);
        gint width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        if (frame.x != w->last_x || frame.y != w->last_y) {
            w->last_x = frame.x;
            w->last_y = frame.y;
            d->manager->emit(event::Moved{d->id, frame.x * scale, frame.y * scale});
        }
        if (frame.width != w->last_w || frame.height != w->last_h) {
            w->last_w = frame.width;
            w->last_h = frame.height;
            d->manager->emit(event::Resized{d->id, rules::logical(frame.width * scale, scale),
                                            rules::logical(frame.height * scale, scale)});
            if (d->manager->scaling_) d->manager->scaling_(d->id);
        }
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data)
    {
        Window* w = lookup(data);
        if (!w || !(e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
        w->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        static_cast<ViewData*>(data)->manager->evaluate(
            *w, std::string("window.dravel.fullscreen.updateFullscreenStatus(") + (w->fullscreen ? "true" : "false") + ")",
            "Failed to update fullscreen status: ");
        return FALSE;
    }

    static void on_realize(GtkWidget* widget, gpointer data)
    {
        Window* w = lookup(data);
        if (!w) return;
        // Not maximizable: the window manager is asked to leave maximize out.
        if (!w->maximizable) {
            if (GdkWindow* gdk = gtk_widget_get_window(widget))
                gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
        }
    }

    // ---- the scheme -----------------------------------------------------

    struct Pending {
        WebKitURISchemeRequest* request;
        HttpResponse response;
    };

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
    {
        auto* m = static_cast<GtkManager*>(self);
        std::shared_ptr<const std::filesystem::path> bundle;
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
            if (auto* d = static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), "dravel-view"))) {
                if (Window* w = m->find(d->id)) bundle = w->bundle_path;
            }
        }
        g_object_ref(request);
        // The answer comes from the resource manager's thread; WebKit is
        // answered on this one.
        Responder responder = [request](HttpResponse response) {
            auto* p = new Pending{request, std::move(response)};
            g_idle_add_full(G_PRIORITY_DEFAULT, &GtkManager::finish, p, nullptr);
        };
        m->resources_.handle(ResourceRequest{webkit_uri_scheme_request_get_uri(request), std::move(bundle), std::move(responder)});
    }

    static gboolean finish(gpointer data)
    {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        auto* body = new std::string(std::move(p->response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   +[](gpointer s) { delete static_cast<std::string*>(s); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(p->response.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : p->response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
            if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        if (p->response.headers.empty()) webkit_uri_scheme_response_set_content_type(response, "text/plain");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(p->request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        g_object_unref(p->request);
        return G_SOURCE_REMOVE;
    }

public:
    // Told the id of every window that was resized (the scaling watcher).
    std::function<void(WindowId)> scaling_;

private:
    Options options_;
    ResourceManager resources_;
    std::shared_ptr<PacketQueue> queue_;
    WindowHandle handle_;
    WebKitWebContext* context_ = nullptr;
    AppMenu app_menu_;
    std::map<WindowId, std::unique_ptr<Window>> windows_;
    std::chrono::steady_clock::time_point last_skip_report_;
    std::int32_t skipped_ = 0;
    WindowId last_window_id_ = 0;
    bool exiting_ = false;
};

} // namespace

std::string init_script(std::string_view root, bool dark, std::string_view version)
{
    std::string s = detail::kInitScriptTemplate;
    replace_all(s, "###PLATFORM###", "windows");
    replace_all(s, "###VERSION###", version);
    replace_all(s, "###INITIAL_THEME###", dark ? "dark" : "light");
    replace_all(s, "###EXECUTION_SCOPE###", dravel_execution_scope::name(dravel_execution_scope::current()));
    if (root != "###ROOT###") replace_all(s, "###ROOT###", root);
    return s;
}

dravel_error::Result<std::unique_ptr<WindowManager>> make_gtk_manager(Options options)
{
    auto resources = ResourceManager::create(options.allow_any_origin);
    if (!resources) return dravel_error::fail(std::move(resources.error()).context("failed to create resource manager"));
    // GTK 3 otherwise paints a GL area straight to the window after
    // everything else, over the page that must lie on top of the previews;
    // drawn through a surface, the overlay keeps its order.
    g_setenv("GDK_GL", "software-draw-surface", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return dravel_error::fail("unable to open a display for the window system");
    return std::unique_ptr<WindowManager>(std::make_unique<GtkManager>(std::move(options), std::move(*resources)));
}

} // namespace dravel_window::gtk
