// The desktop window manager under a private X server: a page served through
// the scheme talks to the main process both ways and drives its window.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <dravel_json/codec.hpp>
#include "display.hpp"
#include <dravel_window_gtk/gtk.hpp>

namespace fs = std::filesystem;
using namespace dravel_window;
using namespace std::chrono_literals;
using K = dravel_store::CommandKind;

namespace {

// The page reports through deep-link commands: their one text member carries
// what it wants the test to see.
std::string report_function()
{
    dravel_store::GenericCommand c;
    c.kind = K::RequestDeepLinkOpen{"@@"};
    const std::string text = dravel_json::to_text(c);
    const auto at = text.find("\"@@\"");
    return "function report(value) { window.dravel.ipc.send(JSON.parse(" + dravel_json::write(dravel_json::Value::string(text.substr(0, at))) +
           " + JSON.stringify(JSON.stringify(value)) + " + dravel_json::write(dravel_json::Value::string(text.substr(at + 4))) + ")); }";
}

std::string page()
{
    return R"(<!doctype html><html><head><style>
html, body { margin: 0; width: 100%; height: 100%; background: rgb(10, 200, 30); }
</style></head><body><script>
)" + report_function() + R"(
async function probe(url) {
  try {
    const r = await fetch(url);
    return { status: r.status, type: r.headers.get("Content-Type"), origin: r.headers.get("Access-Control-Allow-Origin"),
             body: (await r.text()).slice(0, 60) };
  } catch (e) { return { error: String(e) }; }
}
(async () => {
  const results = {
    index: await probe("dravel://app/index.html"),
    bare: await probe("dravel://app/"),
    missing: await probe("dravel://app/missing.js"),
    outside: await probe("dravel://app/%2e%2e/secret.txt"),
    url: window.dravel.resource.getUrl("get_logs", ["a b", "c"], { x: "1" }),
    root: window.dravel.root,
  };
  window.dravel.ipc.listen((event) => {
    report({ echo: event });
    window.dravel.control.send({ type: "set-size", width: 800, height: 600 });
  });
  report(results);
})();
</script></body></html>)";
}


std::string deep_link_text(const IpcEvent& e)
{
    const auto* open = e.command.kind.get_if<K::RequestDeepLinkOpen>();
    return open ? open->url : std::string();
}

// Runs `body` on the main loop's thread and waits for its answer.
template <class F>
auto on_main(F body) -> decltype(body())
{
    using R = decltype(body());
    auto* task = new std::packaged_task<R()>(std::move(body));
    auto answer = task->get_future();
    g_idle_add(+[](gpointer p) -> gboolean {
        auto* t = static_cast<std::packaged_task<R()>*>(p);
        (*t)();
        delete t;
        return G_SOURCE_REMOVE;
    }, task);
    return answer.get();
}

} // namespace

TEST(GtkWindowManager, PageTalksThroughTheBridgeAndDrivesItsWindow)
{
    shared_display();
    char tmpl[] = "/tmp/dravel-gtk-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    fs::create_directories(root / "ui");
    std::ofstream(root / "ui" / "index.html") << page();

    auto manager = gtk::make_gtk_manager({false, "0.13.1"});
    ASSERT_TRUE(manager) << manager.error().chain_text();
    auto handle = (*manager)->handle();
    auto ipc = handle.ipc_events().subscribe();
    auto events = handle.window_events().subscribe();

    std::string results, echo, failure;
    bool resized = false;
    std::vector<std::uint8_t> pixel;
    std::thread driver([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        WindowAttributes a;
        a.root = "main";
        a.content = root / "ui";
        a.size = LogicalSize{640, 480};
        auto created = handle.create_window(a).recv_until(deadline);
        if (!created || !*created || !**created) {
            failure = "window not created";
            handle.exit();
            return;
        }
        const WindowId id = ***created;
        auto next_report = [&]() -> std::string {
            while (auto e = ipc.recv_until(deadline)) {
                if (*e && (*e)->window == id) return deep_link_text(**e);
            }
            return {};
        };
        results = next_report();
        MainEventPayload payload{MainEventPayload::HistoryUpdate{"p", 1, 2}};
        (void)handle.send_main_event(id, payload);
        echo = next_report();
        while (auto e = events.recv_until(deadline)) {
            if (!*e) continue;
            if (auto* r = std::get_if<event::Resized>(&**e); r && r->width == 800 && r->height == 600) {
                resized = true;
                break;
            }
        }
        std::this_thread::sleep_for(300ms);
        pixel = on_main([] {
            std::vector<std::uint8_t> rgb;
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 400, 300, 1, 1);
            if (shot) {
                const guchar* p = gdk_pixbuf_get_pixels(shot);
                rgb.assign(p, p + 3);
                g_object_unref(shot);
            }
            return rgb;
        });
        handle.close(id);
        handle.exit();
    });
    (*manager)->run();
    driver.join();
    manager->reset();
    fs::remove_all(root);

    ASSERT_TRUE(failure.empty()) << failure;
    auto r = dravel_json::parse(results);
    ASSERT_TRUE(r) << results;
    auto get = [&](const char* probe, const char* field) -> std::string {
        const auto* p = r->find(probe);
        const auto* f = p ? p->find(field) : nullptr;
        if (!f) return "<none>";
        return f->is_string() ? f->as_string() : dravel_json::write(*f);
    };
    EXPECT_EQ(get("index", "status"), "200") << results;
    EXPECT_EQ(get("index", "type"), "text/html");
    EXPECT_EQ(get("index", "origin"), "dravel://app");
    EXPECT_EQ(get("bare", "status"), "404");
    EXPECT_EQ(get("bare", "body"), "invalid protocol request. file not found");
    EXPECT_EQ(get("missing", "status"), "404");
    EXPECT_EQ(get("outside", "status"), "404");
    EXPECT_EQ(get("outside", "origin"), "null");
    EXPECT_EQ(r->find("url")->as_string(), "dravel://resource/get_logs/a%20b/c?x=1");
    EXPECT_EQ(r->find("root")->as_string(), "main");

    EXPECT_EQ(echo, R"({"echo":{"kind":"HistoryUpdate","project_id":"p","redo":2,"undo":1}})");
    EXPECT_TRUE(resized);
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_NEAR(pixel[0], 10, 3);
    EXPECT_NEAR(pixel[1], 200, 3);
    EXPECT_NEAR(pixel[2], 30, 3);
}

namespace {

// A 1080p NV12 frame of one colour.
class SolidNv12 final : public Framebuffer {
public:
    SolidNv12(std::uint8_t y, std::uint8_t u, std::uint8_t v)
        : luma_(1920 * 1080, static_cast<std::byte>(y)), chroma_(1920 * 540)
    {
        for (std::size_t i = 0; i < chroma_.size(); i += 2) {
            chroma_[i] = static_cast<std::byte>(u);
            chroma_[i + 1] = static_cast<std::byte>(v);
        }
    }
    std::uint32_t width() const override { return 1920; }
    std::uint32_t height() const override { return 1080; }
    FramebufferFormat format() const override { return FramebufferFormat::Nv12; }
    std::size_t planes(std::array<FramebufferPlane, 3>& out) const override
    {
        out[0] = {luma_.data(), luma_.size(), 1920};
        out[1] = {chroma_.data(), chroma_.size(), 1920};
        return 2;
    }

private:
    std::vector<std::byte> luma_;
    std::vector<std::byte> chroma_;
};

std::vector<std::uint8_t> pixel_at(int x, int y)
{
    return on_main([x, y] {
        std::vector<std::uint8_t> rgb;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
        if (shot) {
            const guchar* p = gdk_pixbuf_get_pixels(shot);
            rgb.assign(p, p + 3);
            g_object_unref(shot);
        }
        return rgb;
    });
}

} // namespace

TEST(GtkWindowManager, PreviewIsDrawnBeneathTheTransparentPage)
{
    shared_display();
    auto manager = gtk::make_gtk_manager({false, "0.13.1"});
    ASSERT_TRUE(manager) << manager.error().chain_text();
    auto handle = (*manager)->handle();

    std::vector<std::uint8_t> inside, outside;
    std::string failure;
    std::thread driver([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        WindowAttributes a;
        // A page that paints nothing of its own.
        a.content = std::string("<!doctype html><html><body style='margin:0'></body></html>");
        a.size = LogicalSize{640, 480};
        auto created = handle.create_window(a).recv_until(deadline);
        if (!created || !*created || !**created) {
            failure = "window not created";
            handle.exit();
            return;
        }
        const WindowId id = ***created;
        FramebufferView view;
        view.channel = "camera";
        view.x = 0;
        view.y = 0;
        view.width = 320;
        view.height = 240;
        view.mirrored = false;
        view.sizing_mode = FramebufferSizingMode::Fill;
        handle.post(request::UpdateFramebufferViews{id, {view}});
        // Red in BT.601 limited range, as a stream of frames until the screen
        // shows it: a frame that waits in the loop's queue for over 100 ms is
        // dropped, and a loaded machine may take long to show the window, its
        // page and the software renderer's draw.
        auto red = std::make_shared<SolidNv12>(81, 90, 240);
        auto is_red = [](const std::vector<std::uint8_t>& p) { return p.size() == 3 && p[0] > 230 && p[1] < 30 && p[2] < 30; };
        auto is_light = [](const std::vector<std::uint8_t>& p) { return p.size() == 3 && p[0] > 240 && p[1] > 240 && p[2] > 240; };
        while (std::chrono::steady_clock::now() < deadline) {
            handle.post(request::UpdateFramebuffers{{{"camera", red}}});
            std::this_thread::sleep_for(100ms);
            inside = pixel_at(160, 120);
            outside = pixel_at(480, 360);
            if (is_red(inside) && is_light(outside)) break;
        }
        handle.exit();
    });
    (*manager)->run();
    driver.join();
    manager->reset();

    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_GT(inside[0], 230);
    EXPECT_LT(inside[1], 30);
    EXPECT_LT(inside[2], 30);
    // Outside the view: the surface's light-theme background through the page.
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_GT(outside[0], 240);
    EXPECT_GT(outside[1], 240);
    EXPECT_GT(outside[2], 240);
}
