#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstring>
#include <thread>

#include <dravel_audio_filter/memory_source.hpp>
#include <dravel_audio_filter_noise_cancelling/filter.hpp>

#include "support.hpp"

namespace dravel_audio_filter_noise_cancelling {
namespace {

using dravel_audio_filter::AudioRead;
using dravel_audio_filter::MemorySource;

std::vector<float> noise(std::size_t n, unsigned seed = 9, float sd = 0.1f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, sd);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

NoiseCancellingModels models_with(const std::vector<std::uint8_t>& weights, const std::string& name)
{
    return NoiseCancellingModels::create(nc_test::temp_dir() / "missing.tar.gz", nc_test::write_file(name, weights));
}

// Reads a whole filter, returning the samples and the positions it reported.
std::vector<float> drain(dravel_audio_filter::AudioSource& f, std::size_t channels, std::vector<AudioRead>* reads = nullptr)
{
    std::vector<float> out;
    std::vector<float> d(1024 * channels);
    for (;;) {
        auto r = f.read(channels, d);
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        if (!r || r->is_end()) break;
        if (reads) reads->push_back(*r);
        out.insert(out.end(), d.begin(), d.begin() + std::ptrdiff_t(r->frames * channels));
    }
    return out;
}

TEST(NoiseCancellingFilter, LowStrengthPassesAudioUntouched)
{
    const auto input = noise(5000);
    for (float strength : {0.0f, 0.04f}) {
        auto filter = models_with(nc_test::zero_weights(), "zero.rnn").create_filter(std::make_unique<MemorySource>(input, 1, 700));
        filter->set_strength(strength);
        std::vector<AudioRead> reads;
        const auto out = drain(*filter, 1, &reads);
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(std::memcmp(out.data(), input.data(), input.size() * sizeof(float)), 0);
        EXPECT_EQ(reads.front(), AudioRead::data(0, 1024));
    }
}

TEST(NoiseCancellingFilter, StrengthFromFivePercentDenoisesOneHopPerRead)
{
    auto models = models_with(nc_test::zero_weights(), "zero.rnn");
    const auto input = noise(48000);
    auto filter = models.create_filter(std::make_unique<MemorySource>(input, 1, 1024));
    filter->set_strength(0.05f);
    std::vector<AudioRead> reads;
    const auto out = drain(*filter, 1, &reads);
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(reads[0], AudioRead::data(0, 480));
    EXPECT_EQ(reads[1], AudioRead::data(480, 480));
    EXPECT_NE(std::memcmp(out.data(), input.data(), input.size() * sizeof(float)), 0);
    EXPECT_EQ(models.rnn_loads(), 1u);
}

TEST(NoiseCancellingFilter, BlendMixesTheDenoisedHopWithTheRawHopItLinesUpWith)
{
    auto models = models_with(nc_test::random_weights(), "random.rnn");
    const auto input = noise(480 * 30);
    auto full = models.create_filter(std::make_unique<MemorySource>(input, 1, 1024));
    auto half = models.create_filter(std::make_unique<MemorySource>(input, 1, 1024));
    full->set_strength(1.0f);
    half->set_strength(0.5f);
    const auto denoised = drain(*full, 1);
    const auto blended = drain(*half, 1);
    ASSERT_EQ(denoised.size(), blended.size());
    for (std::size_t i = 0; i < blended.size(); ++i) {
        const float raw_before = i >= 480 ? input[i - 480] : 0.0f;
        ASSERT_NEAR(blended[i], 0.5f * denoised[i] + 0.5f * raw_before, 1e-6f) << i;
    }
}

TEST(NoiseCancellingFilter, StrengthIsClampedWithAWarning)
{
    struct Case {
        float set;
        float stored;
        bool warns;
    };
    const Case cases[] = {{1.5f, 1.0f, true}, {-0.2f, 0.0f, true}, {0.3f, 0.3f, false}, {1.0f, 1.0f, false}};
    auto models = models_with(nc_test::zero_weights(), "zero.rnn");
    for (const auto& c : cases) {
        auto filter = models.create_filter(std::make_unique<MemorySource>(std::vector<float>(10), 1));
        nc_test::take_warnings();
        filter->set_strength(c.set);
        EXPECT_EQ(filter->strength(), c.stored) << c.set;
        const auto logs = nc_test::take_warnings();
        if (c.warns) {
            ASSERT_EQ(logs.size(), 1u) << c.set;
            EXPECT_EQ(logs[0], "NoiseCancellingAudioFilter strength must be between 0.0 and 1.0, clamping");
        } else {
            EXPECT_TRUE(logs.empty()) << c.set;
        }
    }
    auto filter = models.create_filter(std::make_unique<MemorySource>(std::vector<float>(10), 1));
    filter->set_strength(std::nanf(""));
    EXPECT_TRUE(std::isnan(filter->strength()));
    EXPECT_TRUE(nc_test::take_warnings().empty());
}

TEST(NoiseCancellingFilter, StereoPassesThroughWithAWarningPerRead)
{
    auto models = models_with(nc_test::zero_weights(), "zero.rnn");
    const auto input = noise(2 * 3000);
    auto filter = models.create_filter(std::make_unique<MemorySource>(input, 2, 1024));
    filter->set_strength(1.0f);
    nc_test::take_warnings();
    const auto out = drain(*filter, 2);
    EXPECT_EQ(out, input);
    const auto logs = nc_test::take_warnings();
    ASSERT_EQ(logs.size(), 4u);  // three reads with data and the one that ends
    EXPECT_EQ(logs[0], "NoiseCancellingAudioFilter only supports mono audio, skipping noise cancelling");
    EXPECT_EQ(models.rnn_loads(), 0u);
}

TEST(NoiseCancellingFilter, LastShortHopIsPaddedAndReportsItsFrames)
{
    auto models = models_with(nc_test::random_weights(), "random.rnn");
    auto filter = models.create_filter(std::make_unique<MemorySource>(noise(680), 1, 1024));
    filter->set_strength(1.0f);
    std::vector<float> d(480, 9.0f);
    EXPECT_EQ(*filter->read(1, d), AudioRead::data(0, 480));
    EXPECT_EQ(*filter->read(1, d), AudioRead::data(480, 200));
    // The whole hop was denoised, padding included.
    EXPECT_NE(d[479], 9.0f);
    EXPECT_TRUE(filter->read(1, d)->is_end());
    std::vector<float> small(479);
    EXPECT_FALSE(filter->read(1, small));
}

TEST(NoiseCancellingFilter, StreamsStartingTogetherLoadTheModelOnce)
{
    auto models = models_with(nc_test::random_weights(), "random.rnn");
    constexpr int kStreams = 4;
    std::barrier start(kStreams);
    std::vector<std::thread> threads;
    std::vector<std::vector<float>> outputs(kStreams);
    const auto input = noise(480 * 20);
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] {
            auto filter = models.create_filter(std::make_unique<MemorySource>(input, 1, 1024));
            filter->set_strength(1.0f);
            start.arrive_and_wait();
            outputs[s] = drain(*filter, 1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(models.rnn_loads(), 1u);
    // Every stream ran its own copy from the same start.
    for (int s = 1; s < kStreams; ++s) EXPECT_EQ(outputs[s], outputs[0]);
}

TEST(NoiseCancellingFilter, MissingOrBadWeightsFailEveryDenoisedReadUntilFixed)
{
    const auto path = nc_test::temp_dir() / "late.rnn";
    std::filesystem::remove(path);
    auto models = NoiseCancellingModels::create(std::nullopt, path);
    auto filter = models.create_filter(std::make_unique<MemorySource>(noise(48000), 1, 1024));
    std::vector<float> d(1024);
    filter->set_strength(0.5f);
    auto r = filter->read(1, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Failed to read " + dravel_error::quoted_path(path));
    EXPECT_NE(r.error().chain_text().find("No such file"), std::string::npos);
    // Low strength still passes audio.
    filter->set_strength(0.0f);
    EXPECT_EQ(*filter->read(1, d), AudioRead::data(0, 1024));

    filter->set_strength(0.5f);
    nc_test::write_file("late.rnn", {1, 2, 3});
    EXPECT_EQ(filter->read(1, d).error().display(), "Could not load model from bytes");
    nc_test::write_file("late.rnn", nc_test::zero_weights());
    EXPECT_EQ(*filter->read(1, d), AudioRead::data(1024, 480));
    EXPECT_EQ(models.rnn_loads(), 1u);
}

TEST(NoiseCancellingFilter, DefaultPathsPointAtTheModelsFolder)
{
    auto models = NoiseCancellingModels::create(std::nullopt, std::nullopt);
    EXPECT_EQ(models.rnn_path(), "desktop/media/dravel-audio-filter-noise-cancelling/models/nnnoiseless.rnn");
    EXPECT_EQ(models.deepfilternet_path(), "desktop/media/dravel-audio-filter-noise-cancelling/models/deepfilternet.tar.gz");
}

// The lag at which the output best matches the input.
std::size_t best_lag(const std::vector<float>& in, const std::vector<float>& out, std::size_t max_lag)
{
    std::size_t best = 0;
    double best_score = -1e300;
    for (std::size_t lag = 0; lag <= max_lag; ++lag) {
        double s = 0.0;
        for (std::size_t i = lag; i < out.size(); ++i) s += double(out[i]) * double(in[i - lag]);
        if (s > best_score) {
            best_score = s;
            best = lag;
        }
    }
    return best;
}

TEST(NoiseCancellingFilter, NoisySpeechThroughTheRnnDenoiserLagsOneHop)
{
    const auto wav = nc_test::noisy_speech_48k();
    ASSERT_FALSE(wav.empty()) << "espeak-ng and sox are needed (scripts/setup installs them)";
    const auto input = nc_test::read_wav(wav);
    ASSERT_GT(input.size(), 48000u);
    auto models = models_with(nc_test::zero_weights(), "zero.rnn");
    auto filter = models.create_filter(std::make_unique<MemorySource>(input, 1, 1024));
    filter->set_strength(1.0f);
    std::vector<AudioRead> reads;
    const auto out = drain(*filter, 1, &reads);
    ASSERT_EQ(out.size(), input.size());
    for (std::size_t i = 0; i < reads.size(); ++i) ASSERT_EQ(reads[i].position, std::int64_t(i * 480));
    EXPECT_EQ(best_lag(input, out, 2000), 480u);
}

} // namespace
} // namespace dravel_audio_filter_noise_cancelling
