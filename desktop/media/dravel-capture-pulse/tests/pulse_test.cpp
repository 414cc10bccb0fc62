// Microphones and outputs against a private PulseAudio server with a 440 Hz
// sine source and a null sink.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_capture_pulse/microphone.hpp>
#include <dravel_capture_pulse/output.hpp>
#include <dravel_test_display/servers.hpp>

using namespace dravel_capture_pulse;
using namespace std::chrono_literals;

namespace {

struct ChoiceCase {
    std::vector<SupportedConfig> configs;
    SupportedConfig expected;
};

TEST(BestSupportedConfig, PrefersFortyEightThenFortyFourThenTheHighestRate)
{
    const ChoiceCase cases[] = {
        {{{1, 48000}, {2, 96000}}, {1, 48000}},
        {{{2, 44100}, {1, 48000}}, {1, 48000}},
        {{{2, 96000}, {2, 88200}}, {2, 96000}},
        {{{1, 44100}, {2, 44100}}, {2, 44100}},
        {{{1, 16000}}, {1, 16000}},
        {supported_configs_for(2), {2, 48000}},
        {supported_configs_for(1), {1, 48000}},
    };
    for (const auto& c : cases) {
        MicrophoneSource source;
        source.supported_configs = c.configs;
        auto best = best_supported_config(source);
        ASSERT_TRUE(best) << best.error().display();
        EXPECT_EQ(*best, c.expected) << debug_text(c.expected);
    }
    EXPECT_EQ(best_supported_config(MicrophoneSource{}).error().display(), "No supported configs found");
}

TEST(SupportedConfigs, MonoByRateThenStereoOnlyForTwoChannels)
{
    EXPECT_EQ(supported_configs_for(1).size(), 8u);
    auto stereo = supported_configs_for(6);
    ASSERT_EQ(stereo.size(), 16u);
    EXPECT_EQ(stereo.front(), (SupportedConfig{1, 16000}));
    EXPECT_EQ(stereo[8], (SupportedConfig{2, 16000}));
    EXPECT_EQ(stereo.back(), (SupportedConfig{2, 96000}));
}

class PulseTest : public ::testing::Test {
protected:
    dravel_test::SoundServer server;
    dravel_test::ScopedEnvironment env{server.environment()};
};

TEST_F(PulseTest, ListsTheSineSourceAsDefaultAndNoMonitor)
{
    auto sources = list_microphone_sources();
    ASSERT_TRUE(sources) << sources.error().detailed();
    ASSERT_EQ(sources->size(), 1u);
    const auto& s = sources->front();
    EXPECT_EQ(s.id, dravel_test::SoundServer::kSource);
    EXPECT_TRUE(s.is_default);
    EXPECT_FALSE(s.name.empty());
    auto best = best_supported_config(s);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->sample_rate, 48000u);
}

TEST_F(PulseTest, ListsTheNullSinkAsDefaultOutput)
{
    auto outputs = list_output_devices();
    ASSERT_TRUE(outputs) << outputs.error().detailed();
    // The test sink and the sink the sine plays into; only the first is the default.
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ(outputs->at(0).is_default + outputs->at(1).is_default, 1);
    EXPECT_NE(outputs->at(0).name, outputs->at(1).name);
}

struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<dravel_sample::AudioSampleHandle> samples;
    std::vector<std::int64_t> arrived;  // when each sample was handed over
    std::vector<std::string> errors;

    std::uint64_t frames() const
    {
        std::uint64_t n = 0;
        for (const auto& s : samples) n += s->samples();
        return n;
    }
    // Until `n` frames have come (the server decides how many per fragment).
    bool wait_for(std::uint64_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return frames() >= n || !errors.empty(); }) && frames() >= n;
    }
};

std::unique_ptr<MicrophoneCapture> make_capture(MicrophoneSource source, Collected& out)
{
    dravel_shared_pool::ProducerPool pool({.reuse_delay_ms = 100, .scope = "capturetest"});
    auto capture = MicrophoneCapture::create(
        std::move(source), false, pool,
        [&out](dravel_sample::AudioSampleHandle s) {
            const auto at = dravel_time::Time::now();
            std::lock_guard lock(out.mutex);
            out.samples.push_back(std::move(s));
            out.arrived.push_back(at ? at->value : 0);
            out.changed.notify_all();
        },
        [&out](dravel_error::Error e) {
            std::lock_guard lock(out.mutex);
            out.errors.push_back(e.chain_text());
            out.changed.notify_all();
        });
    EXPECT_TRUE(capture) << capture.error().display();
    return std::move(*capture);
}

TEST_F(PulseTest, CapturesTheSineAsContiguousFloatSamplesOnTheMonotonicClock)
{
    auto sources = list_microphone_sources();
    ASSERT_TRUE(sources && !sources->empty());
    Collected out;
    auto before = dravel_time::Time::now();
    auto capture = make_capture(sources->front(), out);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(out.wait_for(48000, 5s)) << (out.errors.empty() ? "too few frames: " + std::to_string(out.frames()) : out.errors.front());
    capture.reset();
    auto after = dravel_time::Time::now();

    std::lock_guard lock(out.mutex);
    EXPECT_TRUE(out.errors.empty());
    std::uint64_t frames = 0;
    float peak = 0;
    int steps_back = 0;
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        const auto& s = *out.samples[i];
        EXPECT_EQ(s.sample_rate(), 48000u);
        EXPECT_EQ(s.time().timescale, 1'000'000'000);
        EXPECT_EQ(s.data_contents().size(), s.samples() * s.channel_layout().channels());
        EXPECT_TRUE(s.data_shared_ref().has_value());
        EXPECT_GT(s.time().value, before->value - 1'000'000'000);
        EXPECT_LT(s.time().value, after->value);
        // Captured before it was handed over, whatever the delivery delay
        // (the carried time may lie up to 20 ms after the measured bound).
        const std::int64_t length = std::int64_t(s.samples() * 1'000'000'000ull / 48000);
        EXPECT_LE(s.time().value + length, out.arrived[i] + 20'000'000);
        if (i > 0) {
            const auto& p = *out.samples[i - 1];
            const std::int64_t expected = p.time().value + std::int64_t((p.samples() * 1'000'000'000ull + 47999) / 48000);
            // Contiguous; a late delivery never pushes the time forward, and
            // only an anchor taken on a late delivery moves it back.
            EXPECT_LE(s.time().value, expected);
            steps_back += s.time().value < expected;
        }
        frames += s.samples();
        peak = std::max(peak, s.peak());
    }
    EXPECT_LE(steps_back, 5);
    EXPECT_GE(frames, 48000u);
    EXPECT_GE(out.samples.size(), 2u);
    EXPECT_GT(peak, 0.01f);  // the sine, not silence
    EXPECT_EQ(out.samples.front()->channel_layout().channels(), 1u);
}

TEST_F(PulseTest, StopBeforeStartEndsQuietlyWithoutSamples)
{
    auto sources = list_microphone_sources();
    ASSERT_TRUE(sources && !sources->empty());
    Collected out;
    auto capture = make_capture(sources->front(), out);
    std::this_thread::sleep_for(200ms);
    capture->request_stop();
    capture.reset();
    EXPECT_TRUE(out.samples.empty());
    EXPECT_TRUE(out.errors.empty());
}

TEST_F(PulseTest, AMissingDeviceReportsOneErrorAndStartThenFails)
{
    MicrophoneSource gone;
    gone.id = "no_such_source";
    gone.name = "gone";
    gone.supported_configs = supported_configs_for(1);
    Collected out;
    auto capture = make_capture(gone, out);
    {
        std::unique_lock lock(out.mutex);
        ASSERT_TRUE(out.changed.wait_for(lock, 5s, [&] { return !out.errors.empty(); }));
        EXPECT_EQ(out.errors.size(), 1u);
        EXPECT_EQ(out.errors.front().rfind("Device not available", 0), 0u) << out.errors.front();
    }
    // The thread has ended: a start is refused as on a closed channel.
    for (int i = 0; i < 100 && capture->start(); ++i) std::this_thread::sleep_for(10ms);
    auto started = capture->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), "sending on a closed channel");
}

TEST_F(PulseTest, ASourceWithoutConfigurationsFailsBeforeConnecting)
{
    MicrophoneSource empty;
    empty.id = dravel_test::SoundServer::kSource;
    Collected out;
    auto capture = make_capture(empty, out);
    std::unique_lock lock(out.mutex);
    ASSERT_TRUE(out.changed.wait_for(lock, 5s, [&] { return !out.errors.empty(); }));
    EXPECT_EQ(out.errors.front(),
              "Failed to get the best supported configuration for the microphone source: No supported configs found");
}

} // namespace
