#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

#include <dravel_json/codec.hpp>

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

namespace {

// A shared 1920x1080 NV12 frame at time 0 of the nanosecond clock, in object form.
const char* kSharedFrame =
    R"({"data":{"Shared":{"format":"NV12","planes":[{"bytes_per_row":1920,"offset":0,"size":2073600},)"
    R"({"bytes_per_row":1920,"offset":2073600,"size":1036800}],)"
    R"("shared_ref":{"index":3,"scope":"cap","size":3110400,"version":7}}},)"
    R"("height":1080,"time":{"timescale":1000000000,"value":0},"width":1920})";

VideoSamplePacket shared_frame()
{
    VideoSamplePacket p;
    p.width = 1920;
    p.height = 1080;
    p.time = Time{0, 1'000'000'000};
    p.data = VideoSamplePacketShared{VideoSampleFormat::NV12,
                                     SharedBufferRef{"cap", 3110400, 3, 7},
                                     {{0, 2073600, 1920}, {2073600, 1036800, 1920}}};
    return p;
}

std::string video_error(const std::string& text)
{
    auto v = video_packet_from_json(*dravel_json::parse(text));
    return v ? std::string("<read>") : v.error().display();
}

std::string audio_error(const std::string& text)
{
    auto v = audio_packet_from_json(*dravel_json::parse(text));
    return v ? std::string("<read>") : v.error().display();
}

// A video packet around the given time, width and data texts.
std::string video(const std::string& width, const std::string& time, const std::string& data)
{
    return R"({"width":)" + width + R"(,"height":2,"time":)" + time + R"(,"data":)" + data + "}";
}

const std::string kOwnedEmpty = R"({"Owned":{"format":"BGRA","planes":[]}})";
const std::string kTime = R"({"value":0,"timescale":1})";

} // namespace

TEST(PacketJson, WritesMembersInByteOrder)
{
    EXPECT_EQ(dravel_json::write(to_json(shared_frame())), kSharedFrame);
}

TEST(PacketJson, ReadsObjectAndPositionalForms)
{
    auto object = video_packet_from_json(*dravel_json::parse(kSharedFrame));
    ASSERT_TRUE(object) << object.error().display();
    EXPECT_EQ(*object, shared_frame());

    // Positional everywhere: packet, time, data content, reference and planes.
    const char* positional =
        R"([1920,1080,[0,1000000000],{"Shared":{"format":"NV12","shared_ref":["cap",3110400,3,7],)"
        R"("planes":[[0,2073600,1920],[2073600,1036800,1920]]}}])";
    auto array = video_packet_from_json(*dravel_json::parse(positional));
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(*array, shared_frame());

    // An owned plane of no bytes, and a member a plane does not have.
    auto owned = video_packet_from_json(*dravel_json::parse(
        video("2", kTime, R"({"Owned":{"format":"RGBA","planes":[{"data":[],"bytes_per_row":0,"extra":[1]}]}})")));
    ASSERT_TRUE(owned) << owned.error().display();
    const auto& planes = std::get<VideoSamplePacketOwned>(owned->data).planes;
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_TRUE(planes[0].data.empty());
}

TEST(PacketJson, VideoErrorsCarryTheEngineTexts)
{
    const std::string shared_data = R"({"Shared":{"format":"BGRA","shared_ref":{"scope":"a","size":1,"index":0,"version":0},"planes":[]}})";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[1,2,[0,1]]", "invalid length 3, expected struct VideoSamplePacket with 4 elements"},
        {"[1,2,[0,1]," + kOwnedEmpty + ",null]", "invalid length 5, expected fewer elements in array"},
        // An element's own fault comes before the short array's length.
        {"[4294967296,2]", "invalid value: integer `4294967296`, expected u32"},
        {"null", "invalid type: null, expected struct VideoSamplePacket"},
        {video("-1", kTime, kOwnedEmpty), "invalid value: integer `-1`, expected u32"},
        {video("1920.0", kTime, kOwnedEmpty), "invalid type: floating point `1920.0`, expected u32"},
        {video("\"2\"", kTime, kOwnedEmpty), "invalid type: string \"2\", expected u32"},
        {video("2", "[0]", kOwnedEmpty), "invalid length 1, expected struct Time with 2 elements"},
        {video("2", "7", kOwnedEmpty), "invalid type: integer `7`, expected struct Time"},
        {video("2", kTime, R"({"Owned":{"format":"BGRA","planes":[{"data":[256],"bytes_per_row":1}]}})"),
         "invalid value: integer `256`, expected u8"},
        {video("2", kTime, R"({"Owned":{"format":"BGRA","planes":[{"data":"AAEC","bytes_per_row":1}]}})"),
         "invalid type: string \"AAEC\", expected a sequence"},
        {video("2", kTime, R"({"Owned":{"format":"BGRA","planes":[{"data":[1]}]}})"), "missing field `bytes_per_row`"},
        {video("2", kTime, R"("Owned")"), "invalid type: unit variant, expected struct variant"},
        {video("2", kTime, R"({"Owned":{"format":"BGRA","planes":[]},"Shared":{}})"),
         "invalid value: map, expected map with a single key"},
        {video("2", kTime, R"({"Owned":["BGRA",[]]})"),
         "invalid type: sequence, expected struct variant VideoSamplePacketData::Owned"},
        {video("2", kTime, R"({"Other":{}})"), "unknown variant `Other`, expected `Owned` or `Shared`"},
        {video("2", kTime, R"({"Owned":{"format":"YUV","planes":[]}})"),
         "unknown variant `YUV`, expected one of `BGRA`, `RGBA`, `NV12`"},
        {video("2", kTime, R"({"Shared":{"format":"BGRA","shared_ref":{"scope":"a","size":-1,"index":0,"version":0},"planes":[]}})"),
         "invalid value: integer `-1`, expected usize"},
        {video("2", kTime, R"({"Shared":{"format":"BGRA","shared_ref":{"scope":"a","size":1,"index":0,"version":4294967296},"planes":[]}})"),
         "invalid value: integer `4294967296`, expected u32"},
        {video("2", kTime, R"({"Shared":{"format":"BGRA","shared_ref":["a",1,0],"planes":[]}})"),
         "invalid length 3, expected struct SharedBufferRef with 4 elements"},
        {video("2", kTime, R"({"Shared":{"format":"BGRA","shared_ref":{"scope":"a","size":1,"index":0,"version":0},"planes":[{"offset":4294967296,"size":1,"bytes_per_row":1}]}})"),
         "invalid value: integer `4294967296`, expected u32"},
        {video("2", kTime, shared_data), "<read>"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_error(c.text), c.error) << c.text;
}

TEST(PacketJson, TimeWidthsAndMemberOrder)
{
    const struct {
        const char* time;
        const char* error;
    } cases[] = {
        // "timescale" sorts before "value", so its fault is reported first.
        {R"({"value":true,"timescale":false})", "invalid type: boolean `false`, expected i32"},
        // A present member's fault comes before an absent member.
        {R"({"value":true})", "invalid type: boolean `true`, expected i64"},
        {R"({"timescale":1})", "missing field `value`"},
        {R"({"value":0,"timescale":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"value":0,"timescale":-2147483648})", "<read>"},
        {R"({"value":0,"timescale":0})", "<read>"},
        {R"({"value":9223372036854775808,"timescale":1})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"value":-1,"timescale":1})", "<read>"},
        {R"({"value":1.5,"timescale":1})", "invalid type: floating point `1.5`, expected i64"},
        {R"([-9223372036854775808,1])", "<read>"},
        {R"([0,1,2])", "invalid length 3, expected fewer elements in array"},
        {R"("0/1")", "invalid type: string \"0/1\", expected struct Time"},
    };
    for (const auto& c : cases) EXPECT_EQ(video_error(video("2", c.time, kOwnedEmpty)), c.error) << c.time;

    auto p = video_packet_from_json(*dravel_json::parse(video("2", "[-9223372036854775808,-2147483648]", kOwnedEmpty)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->time, (Time{INT64_MIN, INT32_MIN}));
}

TEST(PacketJson, AudioLayoutsFormatsAndFloats)
{
    const std::string ref = R"({"Shared":{"scope":"mic","size":4096,"index":0,"version":4294967295}})";
    auto audio = [](const std::string& layout, const std::string& format, const std::string& data) {
        return R"({"sample_rate":48000,"channel_layout":)" + layout + R"(,"format":)" + format +
               R"(,"time":{"value":5,"timescale":48000},"samples":2,"data":)" + data + "}";
    };
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {audio(R"({"Custom":6})", R"("PackedF32")", ref), "<read>"},
        {audio(R"("Custom")", R"("PackedF32")", ref), "invalid type: unit variant, expected newtype variant"},
        {audio(R"({"Mono":null})", R"("PackedF32")", ref), "<read>"},
        {audio(R"({"Mono":1})", R"("PackedF32")", ref), "invalid type: integer `1`, expected unit variant"},
        {audio(R"({"Custom":4294967296})", R"("PackedF32")", ref), "invalid value: integer `4294967296`, expected u32"},
        {audio(R"("Mono")", R"("PackedS16")", ref),
         "unknown variant `PackedS16`, expected `PackedF32`"},
        {audio(R"("Mono")", R"("PackedF32")", R"({"Owned":[0.5,null]})"), "invalid type: null, expected f32"},
        {audio(R"("Mono")", R"("PackedF32")", R"({"Owned":[0.5,1]})"), "<read>"},
        {audio(R"("Mono")", R"("PackedF32")", R"({"Shared":["mic",1,0]})"),
         "invalid length 3, expected struct SharedBufferRef with 4 elements"},
        {R"([48000,"Stereo","PackedF32",[5,48000],2])", "invalid length 5, expected struct AudioSamplePacket with 6 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_error(c.text), c.error) << c.text;

    auto custom = audio_packet_from_json(*dravel_json::parse(audio(R"({"Custom":6})", R"("PackedF32")", ref)));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->channel_layout.channels(), 6u);
    EXPECT_EQ(std::get<SharedBufferRef>(custom->data), (SharedBufferRef{"mic", 4096, 0, 4294967295u}));

    // A 32-bit float is written as its exact double; a non-finite one as null,
    // which does not read back.
    AudioSamplePacket p;
    p.sample_rate = 48000;
    p.channel_layout = AudioSampleChannelLayout::mono();
    p.time = Time{0, 48000};
    p.samples = 2;
    p.data = std::vector<float>{0.1f, std::numeric_limits<float>::infinity()};
    const std::string text = dravel_json::write(to_json(p));
    EXPECT_NE(text.find(R"("Owned":[0.10000000149011612,null])"), std::string::npos) << text;
    EXPECT_EQ(audio_error(text), "invalid type: null, expected f32");
    std::get<std::vector<float>>(p.data)[1] = -2.5f;
    auto back = audio_packet_from_json(*dravel_json::parse(dravel_json::write(to_json(p))));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(PacketJson, ExternFunctionsReadOnEveryRoad)
{
    // The text road adds the place of the fault; the buffered road sees a
    // repeated member.
    auto text = dravel_json::from_text<VideoSamplePacket>(video("2", "[0]", kOwnedEmpty));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().display(), "invalid length 1, expected struct Time with 2 elements at line 1 column 32");
    auto repeated = dravel_json::from_text<VideoSamplePacket>(R"({"width":1,"width":2})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().display(), "duplicate field `width` at line 1 column 20");
    auto read = dravel_json::from_text<VideoSamplePacket>(kSharedFrame);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, shared_frame());
    EXPECT_EQ(dravel_json::to_text(shared_frame()).find(R"({"width":1920,"height":1080,"time":{"value":0,)"), 0u);
}
