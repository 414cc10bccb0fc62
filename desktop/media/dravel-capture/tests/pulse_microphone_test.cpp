// The default microphone backend against a private sound server: the sine
// source is listed as the default microphone, and a capture manager with it
// puts 48 kHz float blocks on the high-priority queue.

#include <chrono>

#include <gtest/gtest.h>

#include <dravel_capture/manager.hpp>
#include <dravel_test_display/servers.hpp>

using namespace dravel_capture;
using namespace std::chrono_literals;

TEST(PulseMicrophones, TheSineIsTheDefaultMicrophoneAndItsBlocksReachQueueOne)
{
    dravel_test::SoundServer server;
    dravel_test::ScopedEnvironment env(server.environment());
    set_microphone_backend(make_default_microphone_backend());
    auto sources = microphone_backend()->list_sources();
    ASSERT_TRUE(sources) << sources.error().detailed();
    ASSERT_EQ(sources->size(), 1u);
    const auto& mic = sources->front();
    EXPECT_EQ(mic->id(), dravel_test::SoundServer::kSource);
    EXPECT_TRUE(mic->is_default());
    EXPECT_EQ(mic->kind(), SourceKind::microphone());
    EXPECT_TRUE(mic->supported_configurations().empty());

    CaptureConfiguration config;
    config.microphones = {{mic, false}};
    auto manager = CaptureManager::create(std::move(config));
    ASSERT_TRUE(manager) << manager.error().text();
    auto queue = manager->subscribe_queue_1();
    ASSERT_TRUE(manager->start());
    std::uint64_t frames = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (frames < 4800 && std::chrono::steady_clock::now() < until) {
        auto packet = queue.recv_until(std::chrono::steady_clock::now() + 100ms);
        if (!packet || !*packet) continue;
        ASSERT_EQ((**packet).sample.index(), 1u);
        const auto& audio = std::get<1>((**packet).sample);
        EXPECT_EQ(audio->sample_rate(), 48000u);
        EXPECT_EQ((**packet).source->id(), mic->id());
        frames += audio->samples();
    }
    EXPECT_GE(frames, 4800u);
    ASSERT_TRUE(manager->stop());
    set_microphone_backend(nullptr);
}

TEST(PulseMicrophones, AForeignSourceIsRefused)
{
    struct Foreign final : CaptureSource {
        std::string id_ = "x";
        const std::string& id() const override { return id_; }
        const std::string& name() const override { return id_; }
        SourceKind kind() const override { return SourceKind::microphone(); }
    };
    auto backend = make_default_microphone_backend();
    MicrophoneCaptureParameters p{{std::make_shared<Foreign>(), false}, dravel_shared_pool::ProducerPool(), {}, {}};
    auto capture = backend->create_capture(std::move(p));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().display(), "Failed to downcast source to NativeMicrophoneSource");
}
