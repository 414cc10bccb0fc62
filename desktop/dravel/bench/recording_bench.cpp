// A recording as a user makes one: the local capture service (this
// executable started as "service --service local_capture") records a
// 1920x1080 screen whose picture changes 30 times a second, and the sound
// server's sine, for 60 s (DRAVEL_BENCH_RECORD_SECONDS). Reported: the frames
// the screen file holds per second of recording (30 when nothing is lost),
// the frames it holds beside the pictures painted while it recorded (one
// more frame than pictures: the file starts with the picture on screen), the
// recorded durations, and the CPU time of the service per second. Run it
// on two cores: taskset -c 0,1 dravel-tasks-bench --benchmark_filter=Record

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <dravel_async/asio.hpp>
#include <dravel_async/interval.hpp>
#include <dravel_async/runtime.hpp>
#include <dravel_capture/microphone.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_ipc/manager.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_media_testing/fixtures.hpp>
#include <dravel_test_display/servers.hpp>

#include "service/handle.hpp"
#include "service/services/local_capture/service.hpp"

// Last: Xlib defines macros (Bool, None, Status) that other headers name.
#include <X11/Xlib.h>

namespace lc = dravel::service::services::local_capture;
using Message = lc::LocalCaptureServiceMessage;
using namespace std::chrono_literals;

namespace {

// A full-screen window whose colour changes 30 times a second, on a fixed
// schedule: sleeping 33 ms after each paint made it 29.4 changes a second
// (the paint and its round trip come on top), and the file could never
// hold 30 frames a second. A paint that comes too late (a busy machine)
// gives up the slots it missed rather than painting twice in a row.
class Painter {
public:
    explicit Painter(const std::string& display)
    {
        thread_ = std::thread([this, display] {
            Display* d = XOpenDisplay(display.c_str());
            if (!d) return;
            const int screen = DefaultScreen(d);
            Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 1920, 1080, 0, 0, 0);
            XMapWindow(d, w);
            GC gc = XCreateGC(d, w, 0, nullptr);
            unsigned long colour = 0;
            constexpr auto period = std::chrono::nanoseconds(1'000'000'000 / 30);
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
                colour = (colour + 0x050309) & 0xffffff;
                XSetForeground(d, gc, colour);
                XFillRectangle(d, w, gc, 0, 0, 1920, 1080);
                XSync(d, False);
                painted_.fetch_add(1, std::memory_order_relaxed);
                next += period;
                const auto now = std::chrono::steady_clock::now();
                if (next < now) next += (now - next) / period * period + period;
                std::this_thread::sleep_until(next);
            }
            XFreeGC(d, gc);
            XCloseDisplay(d);
        });
    }
    ~Painter()
    {
        stop_ = true;
        thread_.join();
    }
    // Pictures painted so far.
    std::uint64_t painted() const { return painted_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> painted_{0};
    std::thread thread_;
};

double child_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_RecordScreenAndMicrophone1080p30(benchmark::State& state)
{
    const char* seconds_text = std::getenv("DRAVEL_BENCH_RECORD_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 60;
    dravel_test::XServer x{dravel_test::XServerOptions{1920, 1080}};
    dravel_test::SoundServer sound;
    auto environment = x.environment();
    for (auto& v : sound.environment()) environment.push_back(v);
    dravel_test::ScopedEnvironment env(environment);
    Painter painter(x.display());

    std::string screen, microphone;
    if (auto screens = dravel_capture::list_screen_sources())
        for (const auto& s : *screens)
            if (!s->kind().is_window && screen.empty()) screen = s->id();
    if (auto mics = dravel_capture::microphone_backend()->list_sources())
        for (const auto& m : *mics)
            if (m->is_default()) microphone = m->id();
    if (screen.empty() || microphone.empty()) {
        state.SkipWithError("no screen or no microphone");
        return;
    }

    char tmpl[] = "/tmp/dravel-record-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const auto medias = dir / "project" / "medias";
    std::filesystem::create_directories(medias);
    auto rt = *dravel_async::Runtime::start({.worker_threads = 2});
    auto ipc = *dravel::ipc::IpcManager::start(rt->executor(), dravel::ipc::IpcAddress::file_path(dir / "main.sock"));

    lc::LocalCaptureArgs args;
    args.sources = {{screen, std::nullopt}, {microphone, std::nullopt}};
    args.queue_configuration = lc::LocalCaptureQueueConfiguration::HighQuality;
    args.enable_screen_capture_refresh = true;
    auto handle = rt->block_on([](lc::LocalCaptureArgs a, dravel::ipc::IpcManager m)
                                   -> dravel_async::Awaitable<std::shared_ptr<dravel::service::handle::ServiceHandle>> {
        dravel::service::handle::SpawnOptions options;
        options.name = "local_capture";
        options.args = dravel_json::to_value(a);
        options.program = std::filesystem::read_symlink("/proc/self/exe");
        auto h = co_await dravel::service::handle::ServiceHandle::spawn(std::move(options), std::move(m));
        if (!h) co_return nullptr;
        co_return std::make_shared<dravel::service::handle::ServiceHandle>(std::move(*h));
    }(args, ipc)).value_or(nullptr);
    if (!handle) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::mutex mutex;
    std::vector<Message> messages;
    auto rx = handle->take_receiver();
    rt->spawn_detached([](dravel_async::Receiver<dravel_json::Value> r, std::mutex* m, std::vector<Message>* out)
                           -> dravel_async::Awaitable<void> {
        for (;;) {
            auto v = co_await dravel_async::recv(r);
            if (!v) co_return;
            auto message = dravel_json::from_value<Message>(*v);
            if (!message) continue;
            std::lock_guard lock(*m);
            out->push_back(std::move(*message));
        }
    }(std::move(*rx), &mutex, &messages));
    auto wait_for = [&](auto predicate, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex);
                if (predicate()) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    auto ready = [&] {
        for (const auto& m : messages)
            if (auto* s = std::get_if<Message::StatusUpdate>(&m.value))
                if (std::holds_alternative<lc::LocalCaptureStatus::Ready>(s->status.value)) return true;
        return false;
    };
    if (!wait_for(ready, 30s)) {
        state.SkipWithError("the service never became ready");
        return;
    }
    auto send = [&](lc::LocalCaptureMainMessage message) {
        (void)rt->block_on(handle->send(dravel_json::to_value(message)));
    };
    lc::LocalCaptureRecordingOptions options;
    options.context = {"p", "s", "t"};
    options.destination_ids = {{screen, "screen"}, {microphone, "mic"}};
    options.destination_paths = {{"screen", {(medias / "screen.mov").string()}}, {"mic", {(medias / "mic.wav").string()}}};
    options.preferred_video_encoder = dravel_store::VideoEncoderKind::Hardware;

    std::map<std::string, double> durations;
    const double cpu_before = child_cpu_seconds();
    std::uint64_t painted = 0;
    for (auto _ : state) {
        send(lc::LocalCaptureMainMessage{lc::LocalCaptureMainMessage::StartRecording{{{screen, microphone}, options}}});
        const std::uint64_t painted_before = painter.painted();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        send(lc::LocalCaptureMainMessage::StopRecording{});
        painted = painter.painted() - painted_before;
        wait_for([&] {
            for (const auto& m : messages)
                if (auto* u = std::get_if<Message::MediaUpdates>(&m.value))
                    for (const auto& update : u->updates)
                        if (update.duration) durations[update.media_id] = *update.duration;
            return durations.size() == 2;
        }, 60s);
    }
    rt->block_on(handle->terminate(std::chrono::seconds(10)));
    const double cpu = child_cpu_seconds() - cpu_before;
    std::size_t frames = 0;
    for (const auto& s : dravel_media_testing::probe_streams(medias / "screen.mov")) {
        auto it = s.find("nb_read_frames");
        if (it != s.end()) frames = std::stoul(it->second);
    }
    state.counters["screen_s"] = durations["screen"];
    state.counters["mic_s"] = durations["mic"];
    state.counters["screen_fps"] = durations["screen"] > 0 ? double(frames) / durations["screen"] : 0;
    state.counters["frames"] = double(frames);
    state.counters["painted"] = double(painted);
    state.counters["service_cpu_per_s"] = cpu / seconds;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_RecordScreenAndMicrophone1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
