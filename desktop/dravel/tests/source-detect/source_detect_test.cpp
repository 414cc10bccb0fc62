// The source_detect service as a real child process under a private X server,
// sound server and the synthetic camera: the first message lists every
// source, a closed window comes back once as Disconnected.

#include <gtest/gtest.h>

#include <cstdlib>

#include <dravel/service/generated/source_detect.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_test_display/servers.hpp>

#include "service/handle.hpp"
#include "service/support.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace service_test;
using dravel::service::handle::ServiceHandle;
using dravel::service::handle::SpawnOptions;
namespace sd = dravel::service::services::source_detect;

namespace {

std::vector<sd::SourceMetadata> next_list(Main& m, dravel_async::Receiver<dravel_json::Value>& rx,
                                          std::chrono::milliseconds bound = 15000ms)
{
    auto got = m.rt->block_on(
        [](dravel_async::Receiver<dravel_json::Value>* r,
           std::chrono::milliseconds b) -> dravel_async::Awaitable<std::optional<dravel_json::Value>> {
            auto timer = dravel_async::Interval(b);
            co_await dravel_async::tick(timer);  // the first tick is at once
            auto next = co_await dravel_async::select(*r, timer);
            if (next.index() == 0) co_return std::get<0>(std::move(next));
            co_return std::nullopt;
        }(&rx, bound));
    if (!got || !*got) return {};
    auto message = dravel_json::from_value<sd::SourceDetectServiceMessage>(**got);
    EXPECT_TRUE(message) << dravel_json::write(**got);
    if (!message) return {};
    return std::get<sd::SourceDetectServiceMessage::SourcesUpdated>(message->value).value;
}

const sd::SourceMetadata* find(const std::vector<sd::SourceMetadata>& list, const std::string& id)
{
    for (const auto& s : list)
        if (s.id == id) return &s;
    return nullptr;
}

} // namespace

TEST(SourceDetectService, ReportsDisplaysWindowsMicrophonesAndCamerasThenChanges)
{
    dravel_test::XServer x(dravel_test::XServerOptions{640, 480, 24});
    dravel_test::SoundServer sound;
    dravel_test::ScopedEnvironment x_env(x.environment());
    dravel_test::ScopedEnvironment sound_env(sound.environment());
    dravel_test::ScopedEnvironment camera_env(std::vector<std::pair<std::string, std::string>>{{"DRAVEL_SYNTHETIC_CAMERA", "1"}});

    ::Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    auto window = [&](const char* name) {
        const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 60, 40, 0, 0, 0xFFFFFF);
        XStoreName(d, w, name);
        XMapWindow(d, w);
        return w;
    };
    const ::Window one = window("First test window");
    const ::Window two = window("Second test window");
    XSync(d, False);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    ASSERT_TRUE(res && res->noutput > 0);
    const std::string output = std::to_string(res->outputs[0]);
    XRRFreeScreenResources(res);

    Main m;
    SpawnOptions options;
    options.name = "source_detect";
    options.args = dravel_json::Value::empty_object();
    options.program = DRAVEL_EXE;
    auto handle = m.rt->block_on([](SpawnOptions o, dravel::ipc::IpcManager ipc)
                                     -> dravel_async::Awaitable<std::shared_ptr<ServiceHandle>> {
        auto h = co_await ServiceHandle::spawn(std::move(o), std::move(ipc));
        if (!h) {
            ADD_FAILURE() << h.error().display();
            co_return nullptr;
        }
        co_return std::make_shared<ServiceHandle>(std::move(*h));
    }(std::move(options), m.ipc));
    ASSERT_TRUE(handle && *handle);
    auto rx = (*handle)->take_receiver();
    ASSERT_TRUE(rx);

    const auto first = next_list(m, *rx);
    const auto* display = find(first, output);
    ASSERT_TRUE(display) << "no display " << output;
    EXPECT_EQ(display->kind, sd::SourceKind{sd::SourceKind::Screen{false}});
    EXPECT_EQ(display->status, sd::SourceStatus::Connected);
    EXPECT_TRUE(display->authorized);
    for (auto w : {one, two}) {
        const auto* s = find(first, std::to_string(w));
        ASSERT_TRUE(s) << "no window " << w;
        EXPECT_EQ(s->kind, sd::SourceKind{sd::SourceKind::Screen{true}});
    }
    EXPECT_EQ(find(first, std::to_string(one))->name, "First test window");
    const auto* sine = find(first, dravel_test::SoundServer::kSource);
    ASSERT_TRUE(sine);
    EXPECT_EQ(sine->kind, sd::SourceKind{sd::SourceKind::Microphone{}});
    EXPECT_TRUE(sine->is_default);
    const auto* camera = find(first, "dravel-synthetic-camera");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->kind, sd::SourceKind{sd::SourceKind::Camera{}});
    EXPECT_FALSE(camera->supported_configurations.empty());

    XDestroyWindow(d, one);
    XSync(d, False);
    const auto change = next_list(m, *rx);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].id, std::to_string(one));
    EXPECT_EQ(change[0].status, sd::SourceStatus::Disconnected);
    // Nothing more changes: nothing more comes.
    EXPECT_TRUE(next_list(m, *rx, 3000ms).empty());

    // Exit ends the service with success.
    m.rt->block_on((*handle)->terminate(std::chrono::seconds(3)));
    EXPECT_EQ((*handle)->status().kind, dravel::service::handle::ServiceStatus::Kind::Exited);
    EXPECT_TRUE((*handle)->status().success);
    XCloseDisplay(d);
}
