// A producer process publishes frames and audio through its pool and sends
// packets over IPC; this process, in the main role, resolves them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <dravel_ipc/client.hpp>
#include <dravel_ipc/manager.hpp>

#include "dravel_sample/sample.hpp"

using namespace dravel_sample;
using namespace dravel::ipc;
using dravel_json::Value;
namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kWidth = 320, kHeight = 180;
constexpr std::size_t kAudioFloats = 960;

std::vector<std::byte> pattern(std::size_t n, unsigned seed)
{
    std::vector<std::byte> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>((i * 13 + seed * 101) & 0xff);
    return v;
}

float audio_value(std::size_t i, unsigned seed) { return static_cast<float>((i * 3 + seed) % 200) / 100.0f - 1.0f; }

VideoSampleHandle nv12(unsigned seed)
{
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    planes.push_back({pattern(std::size_t(kWidth) * kHeight, seed), kWidth});
    planes.push_back({pattern(std::size_t(kWidth) * kHeight / 2, seed + 1), kWidth});
    return std::make_shared<MemoryVideoSample>(kWidth, kHeight, Time{seed, 1'000'000'000},
                                               VideoSampleFormat::NV12, std::move(planes));
}

// An audio block held in a pooled buffer, as a capture source would keep it.
class PooledAudioSample final : public AudioSample {
public:
    explicit PooledAudioSample(dravel_shared_pool::SharedBuffer buffer) : buffer_(std::move(buffer)) {}
    std::uint32_t sample_rate() const override { return 48000; }
    AudioSampleChannelLayout channel_layout() const override { return AudioSampleChannelLayout::stereo(); }
    Time time() const override { return Time{42, 48000}; }
    std::uint64_t samples() const override { return kAudioFloats / 2; }
    std::span<const float> data_contents() const override
    {
        auto b = buffer_.as_slice();
        return {reinterpret_cast<const float*>(b.data()), b.size() / 4};
    }
    std::optional<SharedBufferRef> data_shared_ref() const override { return buffer_.shared_ref(); }

private:
    dravel_shared_pool::SharedBuffer buffer_;
};

Value message(std::string_view kind, Value packet)
{
    Value v = Value::empty_object();
    v.set(kind, std::move(packet));
    return v;
}

// ---- the producer role ---------------------------------------------------------
asio::awaitable<int> produce(IpcPort port, std::string scope)
{
    auto connected = co_await IpcClient::connect(port, std::chrono::milliseconds(1000));
    if (!connected) co_return 10;
    IpcClient& client = *connected;
    auto reg = co_await client.send(ClientFrame::make_register(port.channel_id));
    if (!reg) co_return 11;

    dravel_shared_pool::ProducerPool pool(dravel_shared_pool::ProducerPoolOptions{0, scope, false});
    {
        auto frame = copy_to_shared(nv12(1), pool);
        if (!frame) co_return 12;
        auto buffer = pool.allocate(kAudioFloats * 4);
        if (!buffer) co_return 13;
        auto* floats = reinterpret_cast<float*>(buffer->as_mut_slice().data());
        for (std::size_t i = 0; i < kAudioFloats; ++i) floats[i] = audio_value(i, 1);
        PooledAudioSample audio(std::move(*buffer));
        auto v = co_await client.send(
            ClientFrame::make_payload(message("Video", to_json(VideoSamplePacket::from_sample(**frame)))));
        auto a = co_await client.send(
            ClientFrame::make_payload(message("Audio", to_json(AudioSamplePacket::from_sample(audio)))));
        if (!v || !a) co_return 14;
        // Wait until the main side holds its views before giving the buffers back.
        auto held = co_await client.receive();
        if (!held || held->kind != MainFrame::Kind::Payload) co_return 15;
    }
    // The reuse delay is 0, yet the held frame buffer must not come back.
    auto second = copy_to_shared(nv12(2), pool);
    if (!second) co_return 16;
    auto s = co_await client.send(
        ClientFrame::make_payload(message("Video", to_json(VideoSamplePacket::from_sample(**second)))));
    if (!s) co_return 17;
    auto exit = co_await client.receive();
    co_return exit && exit->kind == MainFrame::Kind::Exit ? 0 : 18;
}

struct ProducerRole {
    ProducerRole()
    {
        const char* port_text = std::getenv("DRAVEL_SAMPLE_PRODUCER_IPC");
        if (!port_text) return;
        auto port = IpcPort::parse(port_text);
        if (!port) std::_Exit(9);
        asio::io_context io;
        auto result = asio::co_spawn(io, produce(*port, std::getenv("DRAVEL_SAMPLE_PRODUCER_SCOPE")),
                                     asio::use_future);
        io.run();
        std::_Exit(result.get());
    }
};
const ProducerRole g_producer_role;

} // namespace

TEST(CrossProcessSamples, PacketsResolveByteIdenticalAndHeldBuffersStayPut)
{
    const auto dir = std::filesystem::temp_directory_path() / ("dravel-xs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string scope = "capture-x" + std::to_string(::getpid());

    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto manager = IpcManager::start(io.get_executor(), IpcAddress::namespaced("xs.sock", dir));
    ASSERT_TRUE(manager) << manager.error().detailed();
    auto channel = manager->register_channel();
    ASSERT_TRUE(channel);

    const std::string port_text =
        IpcPort(IpcAddress::file_path(*manager->address().to_socket_name()), channel->id()).to_string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DRAVEL_SAMPLE_PRODUCER_IPC", port_text.c_str(), 1);
        ::setenv("DRAVEL_SAMPLE_PRODUCER_SCOPE", scope.c_str(), 1);
        char* argv[] = {const_cast<char*>("sample-producer"), nullptr};
        ::execv("/proc/self/exe", argv);
        std::_Exit(127);
    }

    dravel_shared_pool::ConsumerPool consumer;
    // A named closure: the coroutine reads its captures through it long
    // after co_spawn returns, so it must outlive the wait below.
    auto check_all = [&]() -> asio::awaitable<bool> {
        auto next = [&]() -> asio::awaitable<std::optional<Value>> {
            auto f = co_await channel->receive();
            if (!f || f->kind != ClientFrame::Kind::Payload) co_return std::nullopt;
            co_return std::move(f->payload);
        };
        auto video_msg = co_await next();
        auto audio_msg = co_await next();
        if (!video_msg || !audio_msg) co_return false;
        auto vp = video_packet_from_json(*video_msg->find("Video"));
        auto ap = audio_packet_from_json(*audio_msg->find("Audio"));
        EXPECT_TRUE(vp && ap);
        if (!vp || !ap) co_return false;
        EXPECT_TRUE(std::holds_alternative<VideoSamplePacketShared>(vp->data));
        EXPECT_TRUE(std::holds_alternative<SharedBufferRef>(ap->data));
        auto video = std::move(*vp).into_sample(consumer);
        auto audio = std::move(*ap).into_sample(consumer);
        EXPECT_TRUE(video && audio);
        if (!video || !audio) co_return false;

        auto planes = (*video)->data().planes();
        EXPECT_EQ(planes.format, VideoSampleFormat::NV12);
        EXPECT_EQ(planes.planes.size(), 2u);
        if (planes.planes.size() != 2) co_return false;
        const auto y = pattern(std::size_t(kWidth) * kHeight, 1);
        const auto uv = pattern(std::size_t(kWidth) * kHeight / 2, 2);
        EXPECT_EQ(planes.planes[0].data.size(), y.size());
        EXPECT_EQ(std::memcmp(planes.planes[0].data.data(), y.data(), y.size()), 0);
        EXPECT_EQ(std::memcmp(planes.planes[1].data.data(), uv.data(), uv.size()), 0);
        EXPECT_EQ((*video)->time(), (Time{1, 1'000'000'000}));

        auto contents = (*audio)->data().contents();
        EXPECT_EQ(contents.size(), kAudioFloats);
        bool same = contents.size() == kAudioFloats;
        for (std::size_t i = 0; same && i < kAudioFloats; ++i) same = contents[i] == audio_value(i, 1);
        EXPECT_TRUE(same);
        EXPECT_EQ((*audio)->channel_layout(), AudioSampleChannelLayout::stereo());

        // Holding both views, tell the producer to go on.
        auto held = co_await channel->send(MainFrame::make_payload(Value::string("held")));
        EXPECT_TRUE(held);
        auto second_msg = co_await next();
        if (!second_msg) co_return false;
        auto sp = video_packet_from_json(*second_msg->find("Video"));
        if (!sp) co_return false;
        const auto first_ref = (*video)->data().shared()->shared_ref;
        const auto second_ref = std::get<VideoSamplePacketShared>(sp->data).shared_ref;
        EXPECT_EQ(second_ref.size, first_ref.size);
        EXPECT_NE(second_ref.index, first_ref.index);
        auto second = std::move(*sp).into_sample(consumer);
        EXPECT_TRUE(second);
        if (!second) co_return false;
        const auto y2 = pattern(std::size_t(kWidth) * kHeight, 2);
        EXPECT_EQ(std::memcmp((*second)->data().planes().planes[0].data.data(), y2.data(), y2.size()), 0);
        // The first frame we still hold is untouched by the second.
        EXPECT_EQ(std::memcmp(planes.planes[0].data.data(), y.data(), y.size()), 0);

        auto bye = co_await channel->send(MainFrame::exit());
        EXPECT_TRUE(bye);
        co_return true;
    };
    auto checks = asio::co_spawn(io, check_all(), asio::use_future);

    ASSERT_EQ(checks.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(checks.get());
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    guard.reset();
    io.stop();
    runner.join();
    std::filesystem::remove_all(dir);
}
