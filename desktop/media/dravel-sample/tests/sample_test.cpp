#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "dravel_sample/sample.hpp"

using namespace dravel_sample;
using dravel_shared_pool::ConsumerPool;
using dravel_shared_pool::ProducerPool;
using dravel_shared_pool::ProducerPoolOptions;

namespace {

std::string scope_for(const char* base) { return std::string(base) + "-s" + std::to_string(::getpid()); }

std::vector<std::byte> pattern(std::size_t n, unsigned seed)
{
    std::vector<std::byte> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>((i * 7 + seed) & 0xff);
    return v;
}

VideoSampleHandle nv12(std::uint32_t w, std::uint32_t h, Time t)
{
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    planes.push_back({pattern(std::size_t(w) * h, 1), w});
    planes.push_back({pattern(std::size_t(w) * h / 2, 2), w});
    return std::make_shared<MemoryVideoSample>(w, h, t, VideoSampleFormat::NV12, std::move(planes));
}

bool same_planes(const VideoSample& a, const VideoSample& b)
{
    auto pa = a.data().planes();
    auto pb = b.data().planes();
    if (pa.format != pb.format || pa.planes.size() != pb.planes.size()) return false;
    for (std::size_t i = 0; i < pa.planes.size(); ++i) {
        const auto& x = pa.planes[i];
        const auto& y = pb.planes[i];
        if (x.bytes_per_row != y.bytes_per_row || x.data.size() != y.data.size()) return false;
        if (std::memcmp(x.data.data(), y.data.data(), x.data.size()) != 0) return false;
    }
    return true;
}

} // namespace

TEST(VideoSampleTest, PrintLine)
{
    std::vector<VideoSamplePacketOwnedDataPlane> planes;
    planes.push_back({pattern(16, 0), 8});
    MemoryVideoSample s(2, 2, Time{5, 1000}, VideoSampleFormat::BGRA, std::move(planes));
    EXPECT_EQ(s.print_text(), "VideoSample: width=2, height=2, time=Time { value: 5, timescale: 1000 }, "
                              "format=BGRA, planes=[VideoSamplePlane { data.len(): 16, bytes_per_row: 8 }]");
    EXPECT_EQ(debug_text(VideoSampleFormat::RGBA), "RGBA");
}

TEST(VideoSampleTest, CopyToSharedLaysPlanesBackToBack)
{
    ProducerPool pool(ProducerPoolOptions{1000, scope_for("cts"), false});
    auto frame = nv12(1920, 1080, Time{1, 1000});
    auto shared = copy_to_shared(frame, pool);
    ASSERT_TRUE(shared) << shared.error().display();
    auto desc = (*shared)->data().shared();
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->shared_ref.size, 3110400u);
    ASSERT_EQ(desc->planes.size(), 2u);
    EXPECT_EQ(desc->planes[0], (VideoSamplePacketSharedDataPlane{0, 2073600, 1920}));
    EXPECT_EQ(desc->planes[1], (VideoSamplePacketSharedDataPlane{2073600, 1036800, 1920}));
    EXPECT_TRUE(same_planes(*frame, **shared));

    // Already shared: the same sample, nothing allocated.
    auto again = copy_to_shared(*shared, pool);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), shared->get());
    auto next = pool.allocate(3110400);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->shared_ref().index, 1u);
}

TEST(VideoSampleTest, SharedPacketRoundTrip)
{
    ProducerPool pool(ProducerPoolOptions{1000, scope_for("vrt"), false});
    ConsumerPool consumer;
    auto frame = nv12(64, 48, Time{9, 30});
    auto shared = *copy_to_shared(frame, pool);
    auto packet = VideoSamplePacket::from_sample(*shared);
    const auto* sp = std::get_if<VideoSamplePacketShared>(&packet.data);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->shared_ref, shared->data().shared()->shared_ref);
    EXPECT_EQ(sp->planes, shared->data().shared()->planes);

    auto json = to_json(packet);
    auto back = video_packet_from_json(*dravel_json::parse(dravel_json::write(json)));
    ASSERT_TRUE(back) << back.error().display();
    auto received = std::move(*back).into_sample(consumer);
    ASSERT_TRUE(received) << received.error().display();
    EXPECT_EQ((*received)->width(), 64u);
    EXPECT_EQ((*received)->time(), (Time{9, 30}));
    EXPECT_TRUE(same_planes(*frame, **received));
    EXPECT_EQ((*received)->data().shared()->shared_ref, sp->shared_ref);
}

TEST(VideoSampleTest, OwnedPacketRoundTrip)
{
    ConsumerPool consumer;
    auto frame = nv12(8, 4, Time{1, 1});
    auto packet = VideoSamplePacket::from_sample(*frame);
    ASSERT_TRUE(std::holds_alternative<VideoSamplePacketOwned>(packet.data));
    auto back = video_packet_from_json(to_json(packet));
    ASSERT_TRUE(back);
    auto received = std::move(*back).into_sample(consumer);
    ASSERT_TRUE(received);
    EXPECT_TRUE(same_planes(*frame, **received));
    EXPECT_FALSE((*received)->data().shared());
}

TEST(VideoSampleTest, StaleOrOutOfRangePacketsAreRefused)
{
    ProducerPool pool(ProducerPoolOptions{0, scope_for("stale"), false});
    ConsumerPool consumer;
    auto packet = VideoSamplePacket::from_sample(**copy_to_shared(nv12(16, 16, Time{}), pool));
    // The producer's sample is gone and the buffer handed out again.
    auto reused = pool.allocate(std::get<VideoSamplePacketShared>(packet.data).shared_ref.size);
    ASSERT_TRUE(reused);
    ASSERT_EQ(reused->shared_ref().version, 1u);
    auto stale = VideoSamplePacket(packet).into_sample(consumer);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().display(), "Shared buffer not found");

    // Plane tables that reach past the buffer are refused, never read.
    auto current = VideoSamplePacket::from_sample(**copy_to_shared(nv12(16, 16, Time{}), pool));
    auto& shared = std::get<VideoSamplePacketShared>(current.data);
    const std::uint32_t size = static_cast<std::uint32_t>(shared.shared_ref.size);
    const VideoSamplePacketSharedDataPlane bad[] = {
        {0, size + 1, 16},
        {size, 1, 16},
        {std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), 16},
    };
    for (const auto& plane : bad) {
        VideoSamplePacket p = current;
        std::get<VideoSamplePacketShared>(p.data).planes = {plane};
        auto r = std::move(p).into_sample(consumer);
        ASSERT_FALSE(r) << plane.offset << "+" << plane.size;
        EXPECT_NE(r.error().display().find("beyond the buffer"), std::string::npos);
    }
    VideoSamplePacket exact = current;
    std::get<VideoSamplePacketShared>(exact.data).planes = {{0, size, 16}, {size, 0, 16}};
    EXPECT_TRUE(std::move(exact).into_sample(consumer));
}

TEST(VideoSampleTest, WithTimeKeepsEverythingElse)
{
    auto frame = nv12(4, 2, Time{5, 1000});
    auto retimed = with_time(frame, Time{7, 1000});
    EXPECT_EQ(retimed->time(), (Time{7, 1000}));
    EXPECT_EQ(retimed->width(), 4u);
    EXPECT_TRUE(same_planes(*frame, *retimed));
    EXPECT_NE(retimed->print_text().find("Time { value: 7, timescale: 1000 }"), std::string::npos);
}

TEST(AudioSampleTest, Peak)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(peak_of(std::vector<float>{0.25f, -0.75f, nan, 0.5f}), 0.75f);
    EXPECT_EQ(peak_of({}), 0.0f);
    VecAudioSample s(48000, AudioSampleChannelLayout::stereo(), Time{5, 1000}, 2, {0.1f, -0.9f});
    EXPECT_FLOAT_EQ(s.peak(), 0.9f);
    auto retimed = with_time(std::make_shared<VecAudioSample>(s), Time{7, 1000});
    EXPECT_EQ(retimed->time(), (Time{7, 1000}));
    EXPECT_FLOAT_EQ(retimed->peak(), 0.9f);
    EXPECT_EQ(retimed->sample_rate(), 48000u);
}

TEST(AudioSampleTest, OwnedPacketRoundTrip)
{
    ConsumerPool consumer;
    const AudioSampleChannelLayout layouts[] = {AudioSampleChannelLayout::mono(), AudioSampleChannelLayout::stereo(),
                                                AudioSampleChannelLayout::custom(6)};
    for (const auto& layout : layouts) {
        VecAudioSample s(44100, layout, Time{-3, 44100}, 3, {0.5f, -0.25f, 1.0f});
        auto packet = AudioSamplePacket::from_sample(s);
        ASSERT_TRUE(std::holds_alternative<std::vector<float>>(packet.data));
        auto back = audio_packet_from_json(*dravel_json::parse(dravel_json::write(to_json(packet))));
        ASSERT_TRUE(back) << back.error().display();
        auto received = std::move(*back).into_sample(consumer);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)->channel_layout(), layout);
        EXPECT_EQ((*received)->time(), (Time{-3, 44100}));
        EXPECT_EQ((*received)->samples(), 3u);
        auto c = (*received)->data().contents();
        EXPECT_EQ(std::vector<float>(c.begin(), c.end()), (std::vector<float>{0.5f, -0.25f, 1.0f}));
        EXPECT_FALSE((*received)->data().shared_ref());
    }
}

TEST(PacketJson, RefusesMalformedPackets)
{
    const char* video[] = {
        R"({"width":1,"height":1,"time":{"value":0,"timescale":1},"data":{"Other":{}}})",
        R"({"width":-1,"height":1,"time":{"value":0,"timescale":1},"data":{"Owned":{"format":"BGRA","planes":[]}}})",
        R"({"width":1,"height":1,"time":{"value":0,"timescale":1},"data":{"Owned":{"format":"YUV","planes":[]}}})",
        R"({"width":1,"height":1,"time":{"value":0,"timescale":4294967296},"data":{"Owned":{"format":"BGRA","planes":[]}}})",
        R"({"width":1,"height":1,"time":{"value":0,"timescale":1},"data":{"Owned":{"format":"BGRA","planes":[{"data":[256],"bytes_per_row":1}]}}})",
        R"({"width":1,"height":1,"time":{"value":0,"timescale":1},"data":{"Shared":{"format":"BGRA","planes":[{"offset":4294967296,"size":1,"bytes_per_row":1}],"shared_ref":{"scope":"a","size":1,"index":0,"version":0}}}})",
        R"([])",
    };
    for (const char* text : video) EXPECT_FALSE(video_packet_from_json(*dravel_json::parse(text))) << text;
}
