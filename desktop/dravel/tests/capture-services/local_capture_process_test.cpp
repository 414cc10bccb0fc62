// The local capture service as a child process under a private X server and
// sound server, with the synthetic camera: previews, readiness, a recording
// with a pause and pointer moves, and a recording cut off by SIGKILL.

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_async/asio.hpp>
#include <dravel_async/interval.hpp>
#include <dravel_async/runtime.hpp>
#include <dravel_capture/camera.hpp>
#include <dravel_capture/microphone.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_cursor_serde/serde.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_media_testing/fixtures.hpp>
#include <dravel_test_display/servers.hpp>

#include "service/handle.hpp"
#include "service/services/local_capture/service.hpp"
#include "service/support.hpp"

namespace lc = dravel::service::services::local_capture;
using Message = lc::LocalCaptureServiceMessage;
using namespace std::chrono_literals;

namespace {

struct Sources {
    std::string screen, camera, microphone;
};

// The ids the capture layer gives the display, the synthetic camera and the sine.
Sources find_sources()
{
    Sources s;
    if (auto screens = dravel_capture::list_screen_sources()) {
        for (const auto& src : *screens)
            if (!src->kind().is_window && s.screen.empty()) s.screen = src->id();
    }
    if (auto cameras = dravel_capture::list_camera_sources(); cameras && !cameras->empty()) s.camera = cameras->front()->id();
    if (auto mics = dravel_capture::microphone_backend()->list_sources()) {
        for (const auto& m : *mics)
            if (m->is_default()) s.microphone = m->id();
    }
    return s;
}

// One child with everything it says collected.
class Child {
public:
    Child(service_test::Main& m, lc::LocalCaptureArgs args) : m_(m)
    {
        handle_ = m.rt->block_on([](lc::LocalCaptureArgs a, dravel::ipc::IpcManager ipc)
                                     -> dravel_async::Awaitable<std::shared_ptr<dravel::service::handle::ServiceHandle>> {
            dravel::service::handle::SpawnOptions options;
            options.name = "local_capture";
            options.args = dravel_json::to_value(a);
            options.program = DRAVEL_EXE;
            auto h = co_await dravel::service::handle::ServiceHandle::spawn(std::move(options), std::move(ipc));
            if (!h) co_return nullptr;
            co_return std::make_shared<dravel::service::handle::ServiceHandle>(std::move(*h));
        }(std::move(args), m.ipc)).value_or(nullptr);
        if (!handle_) return;
        auto rx = handle_->take_receiver();
        if (!rx) return;
        m.rt->spawn_detached([](dravel_async::Receiver<dravel_json::Value> rx, Child* self) -> dravel_async::Awaitable<void> {
            for (;;) {
                auto v = co_await dravel_async::recv(rx);
                if (!v) co_return;
                auto message = dravel_json::from_value<Message>(*v);
                std::lock_guard lock(self->mutex_);
                if (message) self->messages_.push_back(std::move(*message));
                else self->unreadable_.push_back(message.error().display());
            }
        }(std::move(*rx), this));
    }
    ~Child()
    {
        if (handle_) m_.rt->block_on(handle_->terminate(std::chrono::seconds(10)));
    }
    bool ok() const { return handle_ != nullptr; }
    void send(lc::LocalCaptureMainMessage message)
    {
        auto v = dravel_json::to_value(message);
        auto r = m_.rt->block_on(handle_->send(std::move(v)));
        ASSERT_TRUE(r && *r);
    }
    template <class V>
    std::vector<V> of()
    {
        std::lock_guard lock(mutex_);
        std::vector<V> out;
        for (const auto& m : messages_)
            if (auto* v = std::get_if<V>(&m.value)) out.push_back(*v);
        return out;
    }
    std::string last_status()
    {
        auto s = of<Message::StatusUpdate>();
        return s.empty() ? std::string() : dravel_json::debug_string(s.back().status);
    }
    std::vector<lc::MediaUpdate> updates()
    {
        std::vector<lc::MediaUpdate> out;
        for (const auto& m : of<Message::MediaUpdates>())
            for (const auto& u : m.updates) out.push_back(u);
        return out;
    }
    std::string errors()
    {
        std::string out;
        for (const auto& e : of<Message::ErrorPacket>()) out += dravel_json::debug_string(e.error) + "; ";
        std::lock_guard lock(mutex_);
        for (const auto& u : unreadable_) out += "unreadable: " + u + "; ";
        return out;
    }
    std::int64_t pid() const { return handle_->pid(); }

private:
    service_test::Main& m_;
    std::shared_ptr<dravel::service::handle::ServiceHandle> handle_;
    std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::string> unreadable_;
};

struct Servers {
    dravel_test::XServer x{dravel_test::XServerOptions{640, 480}};
    dravel_test::SoundServer sound;
    std::vector<std::pair<std::string, std::string>> environment()
    {
        auto e = x.environment();
        for (auto& v : sound.environment()) e.push_back(v);
        e.emplace_back("DRAVEL_SYNTHETIC_CAMERA", "1");
        return e;
    }
};

lc::LocalCaptureArgs args_for(const Sources& s)
{
    lc::LocalCaptureArgs a;
    for (const auto& id : {s.screen, s.camera, s.microphone}) a.sources.push_back({id, std::nullopt});
    a.queue_configuration = lc::LocalCaptureQueueConfiguration::HighQuality;
    a.enable_screen_capture_refresh = true;
    return a;
}

lc::LocalCaptureRecordingOptions options_for(const Sources& s, const std::filesystem::path& medias)
{
    lc::LocalCaptureRecordingOptions o;
    o.context = {"project", "scene", "take"};
    o.destination_ids = {{s.screen, "screen-media"}, {s.camera, "camera-media"}, {s.microphone, "mic-media"}};
    o.destination_paths = {{"screen-media", {(medias / "screen-media.mov").string()}},
                           {"camera-media", {(medias / "camera-media.mov").string()}},
                           {"mic-media", {(medias / "mic-media.wav").string()}}};
    o.destination_cursor_tracking_paths = {{"screen-media", {(medias / "screen-media.cursor").string()}}};
    o.preferred_video_encoder = dravel_store::VideoEncoderKind::HardwareLegacy;
    return o;
}

std::filesystem::path make_medias(const std::filesystem::path& dir)
{
    auto medias = dir / "project" / "medias";
    std::filesystem::create_directories(medias);
    return medias;
}

TEST(LocalCaptureProcess, RecordsScreenCameraAndMicrophoneAcrossAPause)
{
    Servers servers;
    dravel_test::ScopedEnvironment env(servers.environment());
    const Sources sources = find_sources();
    ASSERT_FALSE(sources.screen.empty());
    ASSERT_FALSE(sources.camera.empty());
    ASSERT_FALSE(sources.microphone.empty());
    service_test::Main m;
    const auto medias = make_medias(m.dir);
    Child child(m, args_for(sources));
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(service_test::eventually([&] { return child.last_status() == "Ready"; }, 20000ms))
        << child.last_status() << " " << child.errors();
    EXPECT_EQ(child.of<Message::SourceReady>().size(), 3u);
    // Previews follow the first samples; readiness can come just before them.
    EXPECT_TRUE(service_test::eventually([&] { return !child.of<Message::PreviewVideoPacket>().empty(); }, 5000ms));
    EXPECT_TRUE(service_test::eventually([&] { return !child.of<Message::PreviewAudioPacket>().empty(); }, 5000ms));

    servers.x.run({"xdotool", "mousemove", "10", "10"});
    child.send(lc::LocalCaptureMainMessage{lc::LocalCaptureMainMessage::StartRecording{{{sources.screen, sources.camera, sources.microphone}, options_for(sources, medias)}}});
    ASSERT_TRUE(service_test::eventually([&] { return child.last_status().rfind("Recording", 0) == 0; }, 10000ms));
    // Moves and a click while recording: 3 s, a pause of 1 s, 2 s more. The
    // steps are placed on a clock so that the time xdotool takes does not add up.
    const auto t0 = std::chrono::steady_clock::now();
    auto at = [&](std::chrono::milliseconds offset) { std::this_thread::sleep_until(t0 + offset); };
    const std::vector<std::pair<int, int>> moves = {{100, 120}, {200, 220}, {300, 240}};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        at(std::chrono::milliseconds(500 + 600 * i));
        servers.x.run({"xdotool", "mousemove", std::to_string(moves[i].first), std::to_string(moves[i].second)});
    }
    at(2300ms);
    servers.x.run({"xdotool", "click", "1"});
    at(3000ms);
    child.send(lc::LocalCaptureMainMessage::PauseRecording{});
    at(3400ms);
    servers.x.run({"xdotool", "mousemove", "500", "400"});  // while paused: not recorded
    at(4000ms);
    child.send(lc::LocalCaptureMainMessage::ResumeRecording{});
    at(5000ms);
    servers.x.run({"xdotool", "mousemove", "400", "300"});
    at(6000ms);
    child.send(lc::LocalCaptureMainMessage::StopRecording{});

    ASSERT_TRUE(service_test::eventually([&] { return child.updates().size() >= 6; }, 20000ms)) << child.errors();
    std::map<std::string, double> offsets, durations;
    for (const auto& u : child.updates()) {
        if (u.offset) offsets[u.media_id] = *u.offset;
        if (u.duration) durations[u.media_id] = *u.duration;
    }
    ASSERT_EQ(offsets.size(), 3u);
    ASSERT_EQ(durations.size(), 3u);
    if (const char* keep = std::getenv("DRAVEL_KEEP_MEDIAS")) std::filesystem::copy(medias, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    for (const auto& [media, duration] : durations) {
        EXPECT_NEAR(duration, 5.0, 0.2) << media;
        const auto file = medias / (media + (media == "mic-media" ? ".wav" : ".mov"));
        EXPECT_NEAR(dravel_media_testing::probe_duration(file), 5.0, 0.2) << file;
    }
    for (const auto& [media, offset] : offsets) EXPECT_LT(offset, 0.5) << media;

    // The cursor track holds the moves made while recording, none of the pause.
    auto reader = dravel_cursor_serde::CursorReader::open(medias / "screen-media.cursor");
    ASSERT_TRUE(reader) << reader.error().display();
    std::set<std::pair<int, int>> positions;
    int presses = 0;
    double last_time = -1;
    for (;;) {
        auto e = reader->read_event();
        ASSERT_TRUE(e) << e.error().display();
        if (!*e) break;
        positions.insert({int((*e)->x), int((*e)->y)});
        presses += (*e)->kind == dravel_cursor_serde::CursorEventKind::ButtonDown;
        const double t = double((*e)->time.value) / (*e)->time.timescale;
        EXPECT_GE(t, last_time);
        EXPECT_LT(t, 5.5);
        last_time = t;
        EXPECT_EQ((*e)->width, 640.0f);
    }
    for (const auto& p : moves) EXPECT_TRUE(positions.count(p)) << p.first << "," << p.second;
    EXPECT_TRUE(positions.count({400, 300}));
    EXPECT_FALSE(positions.count({500, 400}));
    EXPECT_GE(presses, 1);
    EXPECT_EQ(child.last_status(), "Ready");
}

TEST(LocalCaptureProcess, AKilledRecordingLeavesReadableFiles)
{
    Servers servers;
    dravel_test::ScopedEnvironment env(servers.environment());
    const Sources sources = find_sources();
    service_test::Main m;
    const auto medias = make_medias(m.dir);
    Child child(m, args_for(sources));
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE(service_test::eventually([&] { return child.last_status() == "Ready"; }, 20000ms)) << child.errors();
    // The files start with the recording, which starts once the service has
    // the request: what they hold is measured from the moment it is sent.
    const auto sent = std::chrono::steady_clock::now();
    child.send(lc::LocalCaptureMainMessage{lc::LocalCaptureMainMessage::StartRecording{{{sources.screen, sources.camera, sources.microphone}, options_for(sources, medias)}}});
    ASSERT_TRUE(service_test::eventually([&] { return child.last_status().rfind("Recording", 0) == 0; }, 10000ms));
    std::this_thread::sleep_until(sent + 3000ms);
    const double killed_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGKILL), 0);
    std::this_thread::sleep_for(300ms);
    if (const char* keep = std::getenv("DRAVEL_KEEP_MEDIAS")) std::filesystem::copy(medias, keep, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // Every file reads back to its last second before the kill, which is what
    // a killed recording may lose. What was encoded is written out within a
    // quarter of a second; the screen stays still the whole time, so its
    // frames come only as the refresher repeats them (about twice a second),
    // and a frame accounts for the time up to its writing at most. Under a
    // loaded machine either can come late, so the bound is the whole second.
    const std::vector<std::pair<const char*, double>> lags = {
        {"screen-media.mov", 1.0}, {"camera-media.mov", 1.0}, {"mic-media.wav", 1.0}};
    for (const auto& [file, lag] : lags) {
        const double duration = dravel_media_testing::probe_duration(medias / file);
        EXPECT_GT(duration, killed_at - lag) << file << " killed " << killed_at << " s after the start request";
    }
}

} // namespace
