#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <unistd.h>

#include "dravel_export_timeline/export.hpp"

using namespace dravel_export_timeline;
using namespace dravel_export_timeline::fcp7;

namespace {

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path scratch()
{
    static auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("dravel-fcp7-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

ExportTimeline small_timeline()
{
    ExportTimeline t;
    t.name = "Tom & Jerry <cut>";
    t.width = 1920;
    t.height = 1080;
    t.frame_rate = 60;
    ExportTrack screen;
    screen.clips.push_back({"/rec/a.mp4", 10.0, std::string("g1"), 0.5, 0.0, 2.0});
    screen.clips.push_back({"/rec/a.mp4", 10.0, std::nullopt, 3.0, 2.0, 4.0});
    ExportTrack overlay;
    overlay.clips.push_back({"/rec/logo.png", 5.0, std::nullopt, 0.0, 0.0, 1.0});
    ExportTrack mic;
    mic.clips.push_back({"/rec/My Clip#1's.wav", 12.0, std::string("g1"), 0.5, 0.0, 2.0});
    t.video_tracks = {screen, overlay};
    t.audio_tracks = {mic};
    return t;
}

} // namespace

TEST(Fcp7Test, SmallTimelineMatchesGolden)
{
    auto text = document_text(small_timeline(), seeded_random(7));
    ASSERT_TRUE(text) << text.error().message();
    const auto golden_path = std::filesystem::path(std::getenv("DRAVEL_TEST_SOURCE_DIR")) / "tests/golden/small.xml";
    if (std::getenv("DRAVEL_UPDATE_GOLDEN")) std::ofstream(golden_path, std::ios::binary) << *text;
    EXPECT_EQ(*text, read_file(golden_path));
}

TEST(Fcp7Test, EmptyTimeline)
{
    ExportTimeline t;
    t.width = 1280;
    t.height = 720;
    t.video_tracks = {ExportTrack{}};
    auto text = document_text(t, seeded_random(1));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5">
  <sequence>
    <name></name>
    <duration>0</duration>
    <rate>
      <timebase>60</timebase>
      <ntsc>false</ntsc>
    </rate>
    <media>
      <video>
        <track>
          <enabled>true</enabled>
          <locked>false</locked>
        </track>
        <format>
          <samplecharacteristics>
            <width>1280</width>
            <height>720</height>
            <pixelaspectratio>square</pixelaspectratio>
            <rate>
              <timebase>60</timebase>
              <ntsc>false</ntsc>
            </rate>
          </samplecharacteristics>
        </format>
      </video>
      <audio>
      </audio>
    </media>
  </sequence>
</xmeml>)");
}

TEST(Fcp7Test, FramesAndUrls)
{
    struct F {
        double x;
        std::uint32_t f;
    };
    for (const auto& c : {F{0.01 * 60, 1}, F{0.0233 * 60, 1}, F{-0.5 * 60, 0}, F{2.5, 3}, F{-0.4, 0},
                          F{std::numeric_limits<double>::quiet_NaN(), 0}, F{1e12, 4294967295u}})
        EXPECT_EQ(frames(c.x), c.f) << c.x;

    struct U {
        const char* path;
        const char* url;
    };
    for (const auto& c : {U{"/home/ann/My Clip#1.mp4", "file:///home/ann/My%20Clip%231.mp4"},
                          U{"/a/./b/../c%?.wav", "file:///a/b/../c%25%3F.wav"}, U{"/", "file:///"},
                          U{"/t/\xC3\xA9t\xC3\xA9 {1}.mov", "file:///t/%C3%A9t%C3%A9%20%7B1%7D.mov"}}) {
        auto url = file_url(c.path);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(*url, c.url);
    }
    EXPECT_FALSE(file_url("relative/a.mp4"));
    EXPECT_FALSE(file_url("/bad/\xFF.mp4"));
    EXPECT_EQ(escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
}

TEST(Fcp7Test, IdsAndLinks)
{
    ExportTimeline t = small_timeline();
    auto text = document_text(t, seeded_random(99));
    ASSERT_TRUE(text);
    // Four distinct ids for the two clips of a.mp4; only the first file id is bare.
    EXPECT_NE(text->find("<file id=\"a.mp4\">"), std::string::npos);
    EXPECT_EQ(text->find("<clipitem id=\"a.mp4\">"), std::string::npos);
    // The logo on a video track lasts one frame; the apostrophe is escaped in ids.
    EXPECT_NE(text->find("<name>logo.png</name>\n              <duration>1</duration>"), std::string::npos);
    EXPECT_NE(text->find("id=\"My Clip#1&apos;s.wav"), std::string::npos);

    Fcp7Context cx(60, [] { return 5u; });
    EXPECT_EQ(*cx.unique_id("x"), "x");
    EXPECT_EQ(*cx.unique_id("x"), "x_5");
    auto stuck = cx.unique_id("x");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().message(), "Failed to generate a unique ID for x");
}

TEST(Fcp7Test, FailedExportLeavesNoFile)
{
    auto out = scratch() / "project.xml";
    ExportTimeline t;
    t.video_tracks.push_back({{ExportClip{"relative/a.mp4", 1.0, std::nullopt, 0.0, 0.0, 1.0}}});
    auto r = dravel_export_timeline::export_to_file(t, {out});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to convert media path to URL: relative/a.mp4");
    EXPECT_FALSE(std::filesystem::exists(out));

    ASSERT_TRUE(dravel_export_timeline::export_to_file(small_timeline(), {out}));
    EXPECT_TRUE(read_file(out).starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml"));

    auto no_dir = dravel_export_timeline::export_to_file(small_timeline(), {scratch() / "missing" / "project.xml"});
    EXPECT_FALSE(no_dir);
}
