#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <dravel_json/codec.hpp>
#include <dravel_media_testing/fixtures.hpp>

#include "dravel_thumbnail/thumbnail.hpp"

using namespace dravel_thumbnail;
using dravel_media_testing::fixture;

namespace {

std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& bytes)
{
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    const int rc = tjDecompressHeader3(h, bytes.data(), bytes.size(), &w, &ht, &sub, &cs);
    tjDestroy(h);
    return rc == 0 ? std::pair{w, ht} : std::pair{-1, -1};
}

} // namespace

TEST(ThumbnailTest, FitKeepsTheAspectRatio)
{
    struct Case {
        std::uint32_t w, h, mw, mh, ew, eh;
    };
    for (const auto& c : {Case{120, 67, 200, 200, 200, 112}, Case{67, 120, 200, 200, 112, 200},
                          Case{50, 50, 200, 200, 200, 200}, Case{1920, 1080, 320, 100, 178, 100}}) {
        auto [w, h] = fit(c.w, c.h, c.mw, c.mh);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

TEST(ThumbnailTest, LandscapeAndPortraitFiles)
{
    struct Case {
        const char* name;
        const char* size;
        int w, h;
    };
    for (const auto& c : {Case{"land.mp4", "1920x1080", 200, 112}, Case{"port.mp4", "1080x1920", 112, 200}}) {
        auto path = fixture(c.name, std::string("-f lavfi -i testsrc2=size=") + c.size +
                                        ":rate=30 -frames:v 3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
        auto t = generate_thumbnail({path, 0.0, 200, 200});
        ASSERT_TRUE(t) << t.error().chain_text();
        EXPECT_EQ(t->format, ThumbnailFormat::Jpeg);
        EXPECT_EQ(int(t->width), c.w);
        EXPECT_EQ(int(t->height), c.h);
        ASSERT_GE(t->bytes.size(), 4u);
        EXPECT_EQ(t->bytes[0], 0xFF);
        EXPECT_EQ(t->bytes[1], 0xD8);
        EXPECT_EQ(jpeg_size(t->bytes), (std::pair{c.w, c.h}));
    }
}

TEST(ThumbnailTest, AudioFirstStillFindsThePicture)
{
    // Two seconds of audio before the first frame: far more than ten audio blocks.
    auto path = fixture("late_video.mkv", "-f lavfi -i sine=duration=4 -itsoffset 2 -f lavfi -i "
                                          "testsrc2=size=320x240:rate=10:duration=1 -map 0 -map 1 -c:a pcm_s16le "
                                          "-c:v libx264 -pix_fmt yuv420p");
    auto t = generate_thumbnail({path, 0.0, 200, 200});
    ASSERT_TRUE(t) << t.error().chain_text();
    EXPECT_EQ(t->width, 200u);
}

TEST(ThumbnailTest, Refusals)
{
    auto audio = fixture("only_audio.wav", "-f lavfi -i sine=duration=1");
    auto a = generate_thumbnail({audio, 0.0, 200, 200});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "no video sample found");

    std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> planes;
    planes.push_back({std::vector<std::byte>(64 * 64), 64});
    planes.push_back({std::vector<std::byte>(64 * 32), 64});
    dravel_sample::MemoryVideoSample nv12(64, 64, {0, 1}, dravel_sample::VideoSampleFormat::NV12, std::move(planes));
    auto n = encode_thumbnail(nv12, 200, 200);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), "Unsupported format: NV12");

    std::vector<dravel_sample::VideoSamplePacketOwnedDataPlane> short_plane;
    short_plane.push_back({std::vector<std::byte>(64 * 4 * 10), 64 * 4});
    dravel_sample::MemoryVideoSample cut(64, 64, {0, 1}, dravel_sample::VideoSampleFormat::BGRA, std::move(short_plane));
    EXPECT_FALSE(encode_thumbnail(cut, 200, 200));
}

TEST(ThumbnailTest, JsonForm)
{
    Thumbnail t;
    t.format = ThumbnailFormat::Jpeg;
    t.bytes = {255, 216, 0};
    t.width = 200;
    t.height = 112;
    EXPECT_EQ(dravel_json::to_text(t), R"({"format":"Jpeg","bytes":[255,216,0],"width":200,"height":112})");

    auto back = dravel_json::from_text<Thumbnail>(R"({"height":112,"extra":1,"width":200,"bytes":[1],"format":"Jpeg"})");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->bytes, std::vector<std::uint8_t>{1});

    for (const char* bad : {R"({"format":"Png","bytes":[],"width":1,"height":1})",
                            R"({"format":"Jpeg","bytes":"/9j/","width":1,"height":1})",
                            R"({"format":"Jpeg","bytes":[256],"width":1,"height":1})",
                            R"({"format":"Jpeg","bytes":[],"width":1})",
                            R"({"format":"Jpeg","format":"Jpeg","bytes":[],"width":1,"height":1})"})
        EXPECT_FALSE(dravel_json::from_text<Thumbnail>(bad)) << bad;
    auto missing = dravel_json::from_text<Thumbnail>(R"({"format":"Jpeg","bytes":[],"width":1})");
    EXPECT_NE(missing.error().message().find("height"), std::string::npos);
}
