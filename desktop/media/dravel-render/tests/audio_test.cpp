#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <dravel_render/audio.hpp>
#include <dravel_render/renderer.hpp>

#include "render_support.hpp"
#include "tone_decoder.hpp"

namespace rtl = dravel_render::timeline;
namespace ra = dravel_render::audio;
namespace rr = dravel_render::renderer;

namespace {

template <class T>
std::shared_ptr<const T> share(T v)
{
    return std::make_shared<const T>(std::move(v));
}

rtl::AudioSegment segment(std::optional<std::string> path, double start, double end, double media = 0.0,
                          rtl::AudioFilters filters = {})
{
    return {path ? std::optional<rtl::Path>(*path) : std::nullopt, media, start, end, filters};
}

rtl::Timeline audio_timeline(std::vector<std::vector<rtl::AudioSegment>> layers)
{
    rtl::Timeline t;
    int i = 0;
    for (auto& segments : layers) {
        rtl::AudioLayer layer{"Microphone:" + std::to_string(i++), {}};
        for (auto& s : segments) layer.segments.push_back(share(s));
        t.audio.push_back(share(std::move(layer)));
    }
    return t;
}

std::unique_ptr<rr::Renderer> audio_renderer(std::shared_ptr<render_test::ToneLog> log, std::uint32_t rate = 48000)
{
    rr::RendererConfig config;
    config.kind = rr::RendererKind::Audio;
    config.sample_rate = rate;
    config.audio_decoder_factory = render_test::tone_factory(std::move(log));
    auto r = rr::Renderer::create(std::move(config));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : nullptr;
}

// Every block until the end, concatenated.
std::vector<float> render_all(rr::Renderer& r, std::vector<std::uint64_t>* sizes = nullptr)
{
    std::vector<float> all;
    while (true) {
        auto block = r.render_audio();
        EXPECT_TRUE(block) << block.error().detailed();
        if (!block || !*block) break;
        auto values = (*block)->data().contents();
        EXPECT_EQ((*block)->time().value, static_cast<std::int64_t>(all.size()));
        EXPECT_EQ((*block)->time().timescale, 48000);
        if (sizes) sizes->push_back((*block)->samples());
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

} // namespace

TEST(AudioRenderer, OneSecondIsFortySixFullBlocksAndAShortOne)
{
    auto r = audio_renderer(std::make_shared<render_test::ToneLog>());
    r->set_timeline(audio_timeline({{segment(std::nullopt, 0, 1.0)}}));
    std::vector<std::uint64_t> sizes;
    auto all = render_all(*r, &sizes);
    ASSERT_EQ(sizes.size(), 47u);
    EXPECT_EQ(sizes.front(), 1024u);
    EXPECT_EQ(sizes.back(), 896u);
    EXPECT_EQ(all.size(), 48000u);

    auto tiny = audio_renderer(std::make_shared<render_test::ToneLog>());
    tiny->set_timeline(audio_timeline({{segment(std::nullopt, 0, 0.00001)}}));
    auto none = tiny->render_audio();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(AudioRenderer, FadesAtTheSegmentEdges)
{
    auto r = audio_renderer(std::make_shared<render_test::ToneLog>());
    r->set_timeline(audio_timeline({{segment("1.0.tone", 0.5, 1.0)}}));
    auto all = render_all(*r);
    ASSERT_EQ(all.size(), 48000u);
    struct Case {
        std::size_t at;
        float want;
    } cases[] = {{23999, 0.0f},  {24000, 0.0f},  {24480, 0.5f}, {24960, 1.0f},  {30000, 1.0f},
                 {47040, 1.0f},  {47520, 0.5f},  {47999, 1.0f / 960}};
    for (const auto& c : cases) EXPECT_NEAR(all[c.at], c.want, 1e-3) << c.at;
    // Rising and falling linearly in between.
    EXPECT_NEAR(all[24240], 0.25f, 1e-3);
    EXPECT_NEAR(all[47760], 0.25f, 1e-3);
}

TEST(AudioRenderer, LayersAddWithoutClampingAndAdjacentSegmentsDip)
{
    auto r = audio_renderer(std::make_shared<render_test::ToneLog>());
    r->set_timeline(audio_timeline({{segment("0.8.tone", 0, 3.0)}, {segment("0.8.tone", 0, 3.0)}}));
    auto all = render_all(*r);
    EXPECT_NEAR(all[48000], 1.6f, 1e-6);

    auto dip = audio_renderer(std::make_shared<render_test::ToneLog>());
    dip->set_timeline(audio_timeline({{segment("0.5.tone", 0, 2.0), segment("0.5.tone", 2.0, 4.0, 2.0)}}));
    auto d = render_all(*dip);
    EXPECT_NEAR(d[96000], 0.0f, 1e-3);               // the second segment starts from 0
    EXPECT_NEAR(d[95999], 0.5f / 960, 1e-3);         // the first ends falling to 0
    EXPECT_NEAR(d[96000 - 960 - 480], 0.5f, 1e-3);   // full level before the fall
    EXPECT_NEAR(d[96000 + 480], 0.25f, 1e-3);        // halfway up the rise
}

TEST(AudioRenderer, OnlyFortyEightKilohertz)
{
    auto r = audio_renderer(std::make_shared<render_test::ToneLog>(), 44100);
    r->set_timeline(audio_timeline({{segment("0.5.tone", 0, 1.0)}}));
    auto block = r->render_audio();
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().message(), "Failed to render audio frame");
    EXPECT_EQ(block.error().root_cause().message(),
              "AudioGraph only supports 48kHz sample rate, because the noise removal filter currently only supports 48kHz");
    EXPECT_EQ(r->audio()->position, 0u);

    rr::RendererConfig stereo;
    stereo.kind = rr::RendererKind::Audio;
    stereo.stereo = true;
    auto refused = rr::Renderer::create(stereo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "AudioRenderer only supports mono audio at the moment");
}

TEST(AudioSource, SeeksBeforeTheRangeAndReadsOnFromTheCache)
{
    auto log = std::make_shared<render_test::ToneLog>();
    ra::AudioSourceManager manager(48000, 1, false, ra::NoiseCancellingModels::create(std::nullopt, std::nullopt),
                                   render_test::tone_factory(log));
    auto source = manager.get_source("0.5.tone");
    ASSERT_TRUE(source);
    auto& s = **source;
    rtl::AudioFilters filters;
    ASSERT_TRUE(s.samples_in_range({1500, 48000}, {2524, 48000}, filters));
    ASSERT_EQ(log->seeks.size(), 1u);
    EXPECT_EQ(log->seeks[0], 0.0);
    ASSERT_TRUE(s.samples_in_range({10000, 48000}, {11024, 48000}, filters));
    ASSERT_EQ(log->seeks.size(), 2u);
    EXPECT_DOUBLE_EQ(log->seeks[1], 8000.0 / 48000);
    // The next range follows on from the cache.
    auto next = s.samples_in_range({11024, 48000}, {12048, 48000}, filters);
    ASSERT_TRUE(next);
    EXPECT_EQ(log->seeks.size(), 2u);
    EXPECT_EQ(next->size(), 1024u);
    EXPECT_EQ((*next)[0], 0.5f);
    // Other settings empty the cache and seek again; NaN never matches.
    filters.volume = -3.0f;
    ASSERT_TRUE(s.samples_in_range({12048, 48000}, {13072, 48000}, filters));
    EXPECT_EQ(log->seeks.size(), 3u);
    filters.volume = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(s.samples_in_range({13072, 48000}, {14096, 48000}, filters));
    ASSERT_TRUE(s.samples_in_range({14096, 48000}, {15120, 48000}, filters));
    EXPECT_EQ(log->seeks.size(), 5u);
}

TEST(AudioSource, RangeAcrossTheEndIsSilentAfterIt)
{
    auto log = std::make_shared<render_test::ToneLog>();
    ra::AudioSourceManager manager(48000, 1, false, ra::NoiseCancellingModels::create(std::nullopt, std::nullopt),
                                   render_test::tone_factory(log, 1.0));
    auto source = manager.get_source("0.5.tone");
    ASSERT_TRUE(source);
    auto out = (*source)->samples_in_range({47500, 48000}, {48500, 48000}, {});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1000u);
    EXPECT_EQ((*out)[499], 0.5f);
    EXPECT_EQ((*out)[500], 0.0f);
    auto after = (*source)->samples_in_range({96000, 48000}, {97024, 48000}, {});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[0], 0.0f);
}

TEST(AudioFrame, CopyAndAddChecks)
{
    auto a = ra::AudioFrame::create(1024, 1, std::nullopt);
    auto b = ra::AudioFrame::create(100, 1, std::nullopt);
    auto stereo = ra::AudioFrame::create(1024, 2, std::nullopt);
    ASSERT_TRUE(a && b && stereo);
    auto over = a->copy_from(*b, 1000, 100);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "Cannot copy audio frame that exceeds the destination frame");
    auto long_count = a->copy_from(*b, 0, 200);
    ASSERT_FALSE(long_count);
    EXPECT_EQ(long_count.error().message(), "Cannot copy audio frame that exceeds the source frame: self 200 - other: 100");
    auto channels = a->add(*stereo);
    ASSERT_FALSE(channels);
    EXPECT_EQ(channels.error().message(), "Cannot add audio frames with different channel counts. Self 1 other 2");
    auto counts = a->add(*b);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().message(), "Cannot add audio frames with different sample counts. Self 1024 other 100");
}

TEST(AudioFrame, PooledFramesTravelByReference)
{
    dravel_shared_pool::ProducerPoolOptions options;
    options.scope = "render-audio-test";
    dravel_shared_pool::ProducerPool pool(options);
    auto frame = ra::AudioFrame::create(1024, 1, pool);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->data().shared_ref());
    EXPECT_EQ(frame->data().contents().size(), 1024u);
    EXPECT_EQ(frame->peak(), 0.0f);
}

TEST(AudioRenderer, RecordedToneThroughTheDecoder)
{
    rr::RendererConfig config;
    config.kind = rr::RendererKind::Audio;
    auto r = rr::Renderer::create(config);
    ASSERT_TRUE(r);
    (*r)->set_timeline(audio_timeline({{segment(render_test::camera_recording().string(), 0, 1.0)}}));
    float peak = 0;
    std::size_t n = 0;
    while (true) {
        auto block = (*r)->render_audio();
        ASSERT_TRUE(block) << block.error().detailed();
        if (!*block) break;
        peak = std::max(peak, (*block)->peak());
        n += (*block)->samples();
    }
    EXPECT_EQ(n, 48000u);
    // ffmpeg's sine source has an amplitude of 1/8.
    EXPECT_NEAR(peak, 0.125f, 0.02f);
}

TEST(AudioRenderer, VolumeFilterScalesTheClip)
{
    auto r = audio_renderer(std::make_shared<render_test::ToneLog>());
    rtl::AudioFilters quieter;
    quieter.volume = -10.0f;  // a gain of 0.1
    r->set_timeline(audio_timeline({{segment("0.5.tone", 0, 1.0, 0.0, quieter)}}));
    auto all = render_all(*r);
    ASSERT_EQ(all.size(), 48000u);
    EXPECT_NEAR(all[24000], 0.05f, 1e-6);
}
