#include <gtest/gtest.h>

#include <dravel_transcribe/whisper.hpp>

namespace dravel_transcribe::whisper {
namespace {

using dravel_interval_utils::Interval;
using dravel_interval_utils::to_ticks;

TEST(Transcriber, SamplesAreReadInBatchesUntilAShortOne)
{
    struct Case {
        std::size_t total;
        int calls;
    };
    for (auto c : {Case{480'000, 2}, Case{1'000, 1}, Case{0, 1}, Case{960'001, 3}}) {
        std::size_t left = c.total;
        int calls = 0;
        auto all = detail::collect_all([&](std::span<float> d) -> dravel_error::Result<std::size_t> {
            ++calls;
            const std::size_t n = std::min(left, d.size());
            std::fill_n(d.begin(), n, 0.5f);
            left -= n;
            return n;
        });
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), c.total);
        EXPECT_EQ(calls, c.calls) << c.total;
    }
    auto failing = detail::collect_all([](std::span<float>) -> dravel_error::Result<std::size_t> {
        return dravel_error::fail("decoder broke");
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().display(), "decoder broke");
}

TEST(Transcriber, SpeechRangesGrowMergeAndGlue)
{
    std::vector<float> samples(16000 * 5);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    struct Case {
        double gap_ms;
        std::size_t ranges;
    };
    for (auto c : {Case{90, 1}, Case{100, 1}, Case{120, 2}}) {
        const Interval a{to_ticks(1.0), to_ticks(1.5)};
        const Interval b{to_ticks(1.5 + c.gap_ms / 1000.0), to_ticks(2.0 + c.gap_ms / 1000.0)};
        auto layout = detail::cut_and_glue(samples, {a, b});
        EXPECT_EQ(layout.original.size(), c.ranges) << c.gap_ms;
        ASSERT_EQ(layout.retimed.size(), layout.original.size());
        EXPECT_EQ(layout.retimed.front().start, 0);
        for (std::size_t i = 1; i < layout.retimed.size(); ++i) EXPECT_EQ(layout.retimed[i].start, layout.retimed[i - 1].end);
        EXPECT_EQ(layout.speech.front(), float(16000 * 0.95));
    }
    // A range at the very start is not grown below zero; one past the end is cut at the end.
    auto edge = detail::cut_and_glue(samples, {{0, to_ticks(0.2)}, {to_ticks(4.9), to_ticks(5.2)}});
    ASSERT_EQ(edge.original.size(), 2u);
    EXPECT_EQ(edge.original[0].start, 0);
    EXPECT_EQ(edge.speech.front(), 0.0f);
    EXPECT_EQ(edge.speech.back(), float(samples.size() - 1));
    EXPECT_EQ(edge.speech.size(), std::size_t(16000 * 0.25) + std::size_t(16000 * 0.15));
}

TEST(Transcriber, PiecesAreMappedBackOntoTheMedia)
{
    detail::SpeechLayout layout;
    layout.original = {{to_ticks(5.0), to_ticks(5.4)}, {to_ticks(12.0), to_ticks(13.0)}};
    layout.retimed = {{0, to_ticks(0.4)}, {to_ticks(0.4), to_ticks(1.4)}};
    // 1.0 s of speech audio lies in the second range, which starts at 0.4 s there and 12.0 s in the media.
    auto p = detail::retime(layout, " word", 100, 120);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->start, 12.6);
    EXPECT_DOUBLE_EQ(p->end, 12.8);
    // The end takes the same offset even past its range.
    p = detail::retime(layout, "x", 30, 60);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->start, 5.3);
    EXPECT_DOUBLE_EQ(p->end, 5.6);
    // A token at or after the end of the speech is placed at the end of the last range.
    p = detail::retime(layout, " late", 140, 150);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->start, 13.0);
    EXPECT_DOUBLE_EQ(p->end, 13.0);
    EXPECT_FALSE(detail::retime(detail::SpeechLayout{}, "x", 0, 1));
}

TEST(Transcriber, PiecesJoinIntoTrimmedWords)
{
    using P = detail::Piece;
    auto words = detail::join_words({P{" hel", 1.0, 1.2}, P{"lo", 1.3, 1.5}, P{" world", 1.6, 2.0}, P{"!", 2.0, 2.1}});
    const std::vector<TranscriptionToken> expected = {{"hello", 1.0, 1.5}, {"world!", 1.6, 2.1}};
    EXPECT_EQ(words, expected);
    // A piece more than 0.5 s after its word's end is dropped.
    words = detail::join_words({P{" hel", 1.5, 2.0}, P{"lo", 2.6, 2.8}});
    EXPECT_EQ(words, (std::vector<TranscriptionToken>{{"hel", 1.5, 2.0}}));
    // The first piece starts a word even without a space; trimming is Unicode-aware.
    words = detail::join_words({P{"\xC2\xA0" "Bonjour\xE3\x80\x80", 0.0, 0.4}});
    EXPECT_EQ(words, (std::vector<TranscriptionToken>{{"Bonjour", 0.0, 0.4}}));
    EXPECT_TRUE(detail::join_words({}).empty());

    for (const char* marker : {"[_BEG_]", "[_TT_150]", "[_END_]"}) EXPECT_TRUE(detail::is_marker(marker)) << marker;
    EXPECT_FALSE(detail::is_marker(" [music]"));
}

TEST(Transcriber, MissingModelsFailToCreate)
{
    auto t = WhisperTranscriber::create("/nonexistent/ggml.bin", "/nonexistent/silero.onnx");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), "Failed to create a new whisper context.");
}

} // namespace
} // namespace dravel_transcribe::whisper
