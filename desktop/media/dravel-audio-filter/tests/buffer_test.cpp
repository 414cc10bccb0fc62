#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include <dravel_audio_filter/buffer.hpp>
#include <dravel_audio_filter/memory_source.hpp>
#include <dravel_test_log/capture.hpp>

namespace dravel_audio_filter {
namespace {

// The warnings and errors logged since the last look.
std::vector<std::string> take_warnings() { return dravel_test::LogCapture::instance().take_warnings(); }

// Hands out scripted blocks: each is (position, frame count), samples numbered
// by their stream position so copies can be checked; or a scripted error/end.
class ScriptedSource final : public AudioSource {
public:
    struct Step {
        std::int64_t position = 0;
        std::size_t frames = 0;
        bool end = false;
        bool error = false;
    };
    explicit ScriptedSource(std::deque<Step> steps, int* seeks = nullptr, bool fail_seek = false)
        : steps_(std::move(steps)), seeks_(seeks), fail_seek_(fail_seek)
    {
    }
    dravel_error::Result<void> seek(std::int64_t) override
    {
        if (seeks_) ++*seeks_;
        if (fail_seek_) return dravel_error::fail("seek refused");
        return {};
    }
    ReadResult read(std::size_t channels, std::span<float> d) override
    {
        if (steps_.empty()) return AudioRead::end_of_stream();
        Step s = steps_.front();
        steps_.pop_front();
        if (s.error) return dravel_error::fail("source broke");
        if (s.end) return AudioRead::end_of_stream();
        for (std::size_t f = 0; f < s.frames; ++f) {
            for (std::size_t c = 0; c < channels; ++c) d[f * channels + c] = float(s.position + std::int64_t(f)) + 0.5f * float(c);
        }
        return AudioRead::data(s.position, s.frames);
    }

private:
    std::deque<Step> steps_;
    int* seeks_;
    bool fail_seek_;
};

TEST(FilterBuffer, TooSmallDestinationNamesBothSizes)
{
    FilterBuffer buffer(std::make_unique<ScriptedSource>(std::deque<ScriptedSource::Step>{{0, 1024}}));
    std::vector<float> d(479);
    auto r = buffer.read(480, 1, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Buffer is too small. Requested 480 samples, but buffer only has size 479");
    std::vector<float> stereo(959);
    EXPECT_EQ(buffer.read(480, 2, stereo).error().display(),
              "Buffer is too small. Requested 960 samples, but buffer only has size 959");
}

TEST(FilterBuffer, SplitsSourceBlocksIntoExactReads)
{
    FilterBuffer buffer(std::make_unique<ScriptedSource>(std::deque<ScriptedSource::Step>{{0, 1024}, {1024, 1024}, {2048, 1024}}));
    std::vector<float> d(480);
    const std::int64_t expected[] = {0, 480, 960, 1440, 1920, 2400};
    for (std::int64_t at : expected) {
        auto r = buffer.read(480, 1, d);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, AudioRead::data(at, 480));
        for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(d[i], float(at + std::int64_t(i))) << at;
    }
    EXPECT_TRUE(take_warnings().empty());
}

TEST(FilterBuffer, InterleavedChannelsStayWhole)
{
    std::vector<float> samples(2 * 3000);
    std::iota(samples.begin(), samples.end(), 0.0f);
    FilterBuffer buffer(std::make_unique<MemorySource>(samples, 2, 700));
    std::vector<float> d(2 * 1024);
    std::size_t at = 0;
    for (;;) {
        auto r = buffer.read(1024, 2, d);
        ASSERT_TRUE(r);
        if (r->is_end()) break;
        EXPECT_EQ(r->position, std::int64_t(at));
        for (std::size_t i = 0; i < r->frames * 2; ++i) ASSERT_EQ(d[i], samples[at * 2 + i]);
        at += r->frames;
    }
    EXPECT_EQ(at, 3000u);
}

TEST(FilterBuffer, GapBetweenBlocksWarnsAndStillDelivers)
{
    take_warnings();
    FilterBuffer buffer(std::make_unique<ScriptedSource>(std::deque<ScriptedSource::Step>{{0, 1024}, {2000, 1024}}));
    std::vector<float> d(1000);
    ASSERT_EQ(*buffer.read(1000, 1, d), AudioRead::data(0, 1000));
    auto r = buffer.read(1000, 1, d);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, AudioRead::data(1000, 1000));
    EXPECT_EQ(d[23], 1023.0f);
    EXPECT_EQ(d[24], 2000.0f);
    auto warnings = take_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Buffered audio is not contiguous. Expected 1024 but got 2000");
}

TEST(FilterBuffer, ShortStreamEndsThenStaysEndedUntilSeek)
{
    int seeks = 0;
    FilterBuffer buffer(std::make_unique<ScriptedSource>(
        std::deque<ScriptedSource::Step>{{0, 700}, {0, 0, true}, {5000, 1024}}, &seeks));
    std::vector<float> d(480);
    EXPECT_EQ(*buffer.read(480, 1, d), AudioRead::data(0, 480));
    EXPECT_EQ(*buffer.read(480, 1, d), AudioRead::data(480, 220));
    EXPECT_TRUE(buffer.read(480, 1, d)->is_end());
    EXPECT_TRUE(buffer.read(480, 1, d)->is_end());
    ASSERT_TRUE(buffer.seek(5000));
    EXPECT_EQ(seeks, 1);
    // The next read starts with a fresh block.
    EXPECT_EQ(*buffer.read(480, 1, d), AudioRead::data(5000, 480));
}

TEST(FilterBuffer, FailedSeekKeepsBlockAndEnd)
{
    FilterBuffer buffer(std::make_unique<ScriptedSource>(std::deque<ScriptedSource::Step>{{0, 1024}}, nullptr, true));
    std::vector<float> d(480);
    ASSERT_TRUE(buffer.read(480, 1, d));
    EXPECT_EQ(buffer.seek(0).error().display(), "seek refused");
    EXPECT_EQ(*buffer.read(480, 1, d), AudioRead::data(480, 480));
}

TEST(FilterBuffer, SourceErrorsPassThroughAndEmptyBlocksAreSkipped)
{
    FilterBuffer buffer(std::make_unique<ScriptedSource>(
        std::deque<ScriptedSource::Step>{{0, 100}, {0, 0, false, true}, {100, 0}, {100, 1024}}));
    std::vector<float> d(480);
    auto r = buffer.read(480, 1, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "source broke");
    // A block of no frames just leads to the next read.
    EXPECT_EQ(*buffer.read(480, 1, d), AudioRead::data(100, 480));
}

} // namespace
} // namespace dravel_audio_filter
