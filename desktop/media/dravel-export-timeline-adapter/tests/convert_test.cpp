#include <gtest/gtest.h>

#include <dravel_media_testing/fixtures.hpp>
#include <dravel_store_core/sequence.hpp>

#include "dravel_export_timeline_adapter/convert.hpp"

using namespace dravel_store;
using dravel_export_timeline_adapter::convert;
using dravel_media_testing::LogCapture;

namespace {

SceneTimelineSegment segment(std::string id, double start, double duration, std::string clip, bool video,
                             std::optional<std::string> group = std::nullopt)
{
    SceneTimelineSegment s;
    s.id = std::move(id);
    s.start = start;
    s.duration = duration;
    if (video) {
        SceneTimelineSegmentKind::VideoClip k;
        k.scene_id = "s";
        k.take_id = "t";
        k.clip_id = std::move(clip);
        k.clip_start = 1.5;
        k.content_kind = VideoContentKind::Screen;
        s.kind = k;
    } else {
        SceneTimelineSegmentKind::AudioClip k;
        k.scene_id = "s";
        k.take_id = "t";
        k.clip_id = std::move(clip);
        k.clip_start = 1.5;
        k.content_kind = AudioContentKind::Microphone;
        s.kind = k;
    }
    s.group = std::move(group);
    return s;
}

Project project(std::initializer_list<SceneTimelineSegment> segments)
{
    Project p;
    p.id = "p";
    p.name = "Demo";
    p.render_target.width = 1920;
    p.render_target.height = 1080;
    Scene scene;
    scene.id = "s";
    scene.seq = dravel_store_core::sequence::LSeq("a");
    Take take;
    take.id = "t";
    for (const char* id : {"c", "nodur", "noloc"}) {
        Clip c;
        c.id = id;
        c.media = std::string("m-") + id;
        c.start_offset = 2.0;
        take.clips[c.id] = c;
        Media m;
        m.id = c.media;
        if (std::string(id) != "nodur") m.duration = 10.0;
        if (std::string(id) != "noloc") m.location = "/rec/" + m.id + ".mp4";
        p.medias[m.id] = m;
    }
    scene.takes[take.id] = take;
    for (const auto& s : segments) scene.timeline.segments[s.id] = s;
    p.scenes[scene.id] = scene;
    return p;
}

} // namespace

TEST(ExportAdapterTest, PlacesClipsWithSourceStartAndLinks)
{
    auto p = project({segment("v", 1.0, 3.0, "c", true, "g"), segment("a", 1.0, 3.0, "c", false, "g")});
    auto t = convert(p, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Demo");
    EXPECT_EQ(t->frame_rate, 60u);
    EXPECT_EQ(t->width, 1920u);
    EXPECT_EQ(t->height, 1080u);
    ASSERT_EQ(t->video_tracks.size(), 1u);
    ASSERT_EQ(t->video_tracks[0].clips.size(), 1u);
    const auto& c = t->video_tracks[0].clips[0];
    EXPECT_EQ(c.path, "/rec/m-c.mp4");
    EXPECT_DOUBLE_EQ(c.source_start, 3.5);
    EXPECT_DOUBLE_EQ(c.start, 1.0);
    EXPECT_DOUBLE_EQ(c.end, 4.0);
    EXPECT_DOUBLE_EQ(c.media_duration, 10.0);
    ASSERT_EQ(t->audio_tracks.size(), 1u);
    EXPECT_EQ(t->audio_tracks[0].clips.at(0).link_group, c.link_group);
    EXPECT_EQ(c.link_group, std::optional<std::string>("g"));
}

TEST(ExportAdapterTest, SkippedSegmentsWarnAndKeepTheirTrack)
{
    LogCapture::instance().clear();
    auto p = project({segment("gone", 0.0, 1.0, "deleted", true), segment("x", 0.0, 1.0, "nodur", false),
                      segment("y", 2.0, 1.0, "noloc", false)});
    auto t = convert(p, {});
    ASSERT_TRUE(t);
    ASSERT_EQ(t->video_tracks.size(), 1u);
    EXPECT_TRUE(t->video_tracks[0].clips.empty());
    size_t audio_clips = 0;
    for (const auto& tr : t->audio_tracks) audio_clips += tr.clips.size();
    EXPECT_EQ(audio_clips, 0u);
    EXPECT_TRUE(LogCapture::instance().contains("Clip not found: deleted"));
    EXPECT_TRUE(LogCapture::instance().contains("Audio media does not have a duration, skipping segment: m-nodur"));
    EXPECT_TRUE(LogCapture::instance().contains("Media is not ready, skipping segment: m-noloc"));

    // A mapped path stands in for a missing location.
    auto mapped = convert(p, {{"m-noloc", "/export/medias/noloc.mp4"}});
    ASSERT_TRUE(mapped);
    std::vector<std::string> paths;
    for (const auto& tr : mapped->audio_tracks)
        for (const auto& c : tr.clips) paths.push_back(c.path.string());
    EXPECT_EQ(paths, std::vector<std::string>{"/export/medias/noloc.mp4"});
}

TEST(ExportAdapterTest, NoSegmentsNoTracks)
{
    auto t = convert(project({}), {});
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->video_tracks.empty());
    EXPECT_TRUE(t->audio_tracks.empty());
    EXPECT_EQ(t->width, 1920u);
}
