#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include <dravel_decode/decoder.hpp>
#include <dravel_render/sources.hpp>

namespace rtl = dravel_render::timeline;
namespace src = dravel_render::video::pipeline::source;

namespace {

// 30 pictures a second of 1 x 1 pixel, every picture a key frame; each
// decode takes a moment, so reads meet the worker in the middle of decoding
// ahead.
class FrameDecoder final : public dravel_decode::Decoder {
public:
    explicit FrameDecoder(std::int64_t count) : count_(count) {}
    dravel_error::Result<void> seek(double time) override
    {
        pos_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(time * 30 + 1e-9)), 0, count_);
        return {};
    }
    dravel_error::Result<dravel_decode::DecodedSample> next_sample() override
    {
        if (pos_ >= count_) return dravel_decode::DecodedSample{dravel_decode::End{}};
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> planes{{std::vector<std::byte>(4), 4}};
        auto sample = std::make_shared<const dravel_sample::MemoryVideoSample>(
            1, 1, dravel_sample::Time{pos_++, 30}, dravel_sample::VideoSampleFormat::BGRA, std::move(planes));
        return dravel_decode::DecodedSample{dravel_sample::VideoSampleHandle(sample)};
    }
    double duration() const override { return static_cast<double>(count_) / 30; }
    bool has_video() const override { return true; }
    bool has_audio() const override { return false; }
    void log_diagnostics() const override {}

private:
    std::int64_t count_;
    std::int64_t pos_ = 0;
};

std::shared_ptr<src::VideoSource> open_source(std::int64_t count)
{
    src::DecoderFactory factory = [count](const src::DecoderOptions&)
        -> dravel_error::Result<std::unique_ptr<dravel_decode::Decoder>> {
        return std::unique_ptr<dravel_decode::Decoder>(std::make_unique<FrameDecoder>(count));
    };
    auto source = src::VideoSource::create(rtl::video_kind::Video{rtl::Path("clip.fake"), std::nullopt, false}, 1.0f,
                                           std::move(factory));
    EXPECT_TRUE(source);
    return source ? *source : nullptr;
}

} // namespace

// The worker decodes ahead while the source reads: in steady playback and
// across jumps back and forth, every read gets the picture of its own time,
// never one decoded for the position before a jump.
TEST(VideoSource, ReadsAndJumpsGetThePictureOfTheirTime)
{
    auto source = open_source(90);
    ASSERT_TRUE(source);
    std::vector<int> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(i);  // steady playback
    for (int i : {70, 71, 72, 10, 11, 12, 13, 5, 60, 61, 0, 1, 89, 30, 31, 32}) frames.push_back(i);
    for (int i : frames) {
        SCOPED_TRACE(i);
        auto sample = source->frame_at(i / 30.0);
        ASSERT_TRUE(sample) << sample.error().chain_text();
        ASSERT_TRUE(*sample);
        EXPECT_EQ((*sample)->time().value, i);
        EXPECT_EQ((*sample)->time().timescale, 30);
    }
}

// A static source hands out one sample at every time, so the canvas keeps
// its picture uploaded instead of taking it again each frame.
TEST(PipelineSource, StaticKindsHandOutOneSampleAtEveryTime)
{
    auto cursor = src::PipelineSource::cursor(dravel_render::video::pipeline::CursorImageKind::MacArrow);
    ASSERT_TRUE(cursor) << cursor.error().chain_text();
    auto black = src::PipelineSource::black(2, 3);
    for (const auto& source : {*cursor, black}) {
        auto first = source->frame_at(0);
        auto later = source->frame_at(12.5);
        ASSERT_TRUE(first && later);
        EXPECT_EQ(first->get(), later->get());
    }
    EXPECT_EQ((*(*cursor)->frame_at(0))->width(), 510u);
    EXPECT_EQ((*black->frame_at(0))->height(), 3u);
}
