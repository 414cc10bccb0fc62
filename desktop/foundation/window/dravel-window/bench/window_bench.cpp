// What the pages feel of the window system: a large file through the scheme's
// resource manager, and a page message on its way to the command channel.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <dravel_json/codec.hpp>
#include <dravel_window/event_loop.hpp>
#include <dravel_window/resource.hpp>

namespace fs = std::filesystem;
using namespace dravel_window;

namespace {

struct Bundle {
    fs::path root;
    Bundle()
    {
        char tmpl[] = "/tmp/dravel-window-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        std::string bytes(10u << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
        std::ofstream(root / "big.bin", std::ios::binary) << bytes;
    }
    ~Bundle() { fs::remove_all(root); }
};

void BM_SchemeServesTenMegabytes(benchmark::State& state)
{
    Bundle bundle;
    auto manager = ResourceManager::create(false);
    auto folder = std::make_shared<const fs::path>(bundle.root);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t served = 0;
    for (auto _ : state) {
        bool done = false;
        manager->handle({"dravel://app/big.bin", folder, [&](HttpResponse r) {
                             std::lock_guard lock(mutex);
                             served = r.body.size();
                             done = true;
                             cv.notify_all();
                         }});
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
}
BENCHMARK(BM_SchemeServesTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file read alone, for comparison.
void BM_ReadTenMegabytes(benchmark::State& state)
{
    Bundle bundle;
    for (auto _ : state) {
        std::ifstream in(bundle.root / "big.bin", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (10u << 20)));
}
BENCHMARK(BM_ReadTenMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullLoop final : public EventLoopProxy {
public:
    tl::expected<void, WindowPacket> send_event(WindowPacket) override { return {}; }
};

// A page's command, from its text to a receiver of the IPC-event broadcast
// (where the window actor takes it to the command channel), on one thread.
void BM_PageMessageToCommandChannel(benchmark::State& state)
{
    auto [ipc_tx, ipc_rx] = dravel_async::broadcast<IpcEvent>(kEventBroadcastCapacity);
    WindowHandle handle(std::make_shared<NullLoop>(), ipc_tx, dravel_async::broadcast<WindowEvent>(kEventBroadcastCapacity).first);
    dravel_store::GenericCommand command;
    command.kind = dravel_store::CommandKind::RequestDeepLinkOpen{"dravel://account/authorize/x"};
    command.interaction = 7;
    const std::string text = R"({"type":"ipc","message":)" + dravel_json::to_text(command) + "}";
    for (auto _ : state) {
        handle_page_message(text, 1, handle);
        auto e = ipc_rx.try_recv();
        if (!e) state.SkipWithError("no event");
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_PageMessageToCommandChannel)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
