#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <dravel_render/timeline.hpp>

#include <dravel_test_log/capture.hpp>

namespace rtl = dravel_render::timeline;

namespace {

template <class T>
std::shared_ptr<const T> share(T v)
{
    return std::make_shared<const T>(std::move(v));
}

rtl::Timeline layouts(std::initializer_list<std::pair<double, double>> ranges)
{
    rtl::Timeline t;
    rtl::LayoutLayer layer;
    for (auto [a, b] : ranges) layer.segments.push_back(share(rtl::LayoutSegment{std::nullopt, a, b, true}));
    t.layout = share(std::move(layer));
    return t;
}

} // namespace

TEST(RenderTimeline, EmptyTimelineDescription)
{
    auto text = rtl::Timeline().serialize();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"layout\": {\n"
              "    \"segments\": []\n"
              "  },\n"
              "  \"background\": {\n"
              "    \"segments\": []\n"
              "  },\n"
              "  \"video\": [],\n"
              "  \"audio\": [],\n"
              "  \"screen_zoom\": {\n"
              "    \"segments\": []\n"
              "  }\n"
              "}");
}

TEST(RenderTimeline, DescriptionOfEveryKind)
{
    rtl::Timeline t;
    rtl::LayoutLayer layout;
    layout.segments.push_back(share(rtl::LayoutSegment{
        rtl::LayoutKind{rtl::layout::CornerOverlay{std::nullopt, "Camera:0", rtl::Corner::TopLeft}}, 0.0, 2.0, false}));
    layout.segments.push_back(share(rtl::LayoutSegment{
        rtl::LayoutKind{rtl::layout::Custom{{{"Screen:0", 0.1f, 0.0f, 1.0f, 0.5f, 0.05f, true, false}}}}, 2.0, 2.5,
        true}));
    t.layout = share(std::move(layout));
    rtl::BackgroundLayer background;
    background.segments.push_back(
        share(rtl::BackgroundSegment{rtl::background_kind::Gradient{{255, 0, 0}, {0, 0, 255}}, 0.0, 2.5}));
    t.background = share(std::move(background));
    rtl::VideoLayer screen{"Screen:0", {}, rtl::ContentKind::Screen};
    screen.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Video{"/m/a.mp4", std::nullopt, true}, 1.5, 0.0,
                                                     2.0, false}));
    screen.segments.push_back(share(rtl::VideoSegment{rtl::video_kind::Image{"/m/b.png"}, 0.0, 2.0, 2.5, true}));
    t.video.push_back(share(std::move(screen)));
    t.video.push_back(share(rtl::VideoLayer{"Unknown:0", {}, std::nullopt}));
    rtl::AudioLayer mic{"Microphone:0", {}};
    mic.segments.push_back(share(rtl::AudioSegment{std::nullopt, 0.0, 0.0, 1.0,
                                                  {std::numeric_limits<float>::quiet_NaN(),
                                                   rtl::NoiseCancellingMode::Quality, 0.5f}}));
    t.audio.push_back(share(std::move(mic)));
    rtl::ScreenZoomLayer zoom;
    zoom.segments.push_back(share(rtl::ScreenZoomSegment{0.5, 1.0, 1.5f, std::nullopt}));
    zoom.segments.push_back(share(rtl::ScreenZoomSegment{1.0, std::numeric_limits<double>::infinity(), 2.0f,
                                                        rtl::FocusPoint{0.1f, 0.9f}}));
    t.screen_zoom = share(std::move(zoom));

    auto text = t.serialize();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "layout": {
    "segments": [
      {
        "kind": {
          "CornerOverlay": {
            "main_layer": null,
            "overlay_layer": "Camera:0",
            "corner": "TopLeft"
          }
        },
        "segment_start_time": 0.0,
        "segment_end_time": 2.0,
        "transition": false
      },
      {
        "kind": {
          "Custom": {
            "sources": [
              {
                "id": "Screen:0",
                "x_ratio": 0.1,
                "y_ratio": 0.0,
                "width_ratio": 1.0,
                "height_ratio": 0.5,
                "border_radius_ratio": 0.05,
                "hide_on_cursor_overlap": true,
                "lock_aspect_ratio": false
              }
            ]
          }
        },
        "segment_start_time": 2.0,
        "segment_end_time": 2.5,
        "transition": true
      }
    ]
  },
  "background": {
    "segments": [
      {
        "kind": {
          "Gradient": {
            "start": {
              "r": 255,
              "g": 0,
              "b": 0
            },
            "end": {
              "r": 0,
              "g": 0,
              "b": 255
            }
          }
        },
        "segment_start_time": 0.0,
        "segment_end_time": 2.5
      }
    ]
  },
  "video": [
    {
      "id": "Screen:0",
      "segments": [
        {
          "kind": {
            "Video": {
              "path": "/m/a.mp4",
              "cursor_path": null,
              "requires_synthetic_cursor": true
            }
          },
          "media_start_time": 1.5,
          "segment_start_time": 0.0,
          "segment_end_time": 2.0,
          "mirrored": false
        },
        {
          "kind": {
            "Image": {
              "path": "/m/b.png"
            }
          },
          "media_start_time": 0.0,
          "segment_start_time": 2.0,
          "segment_end_time": 2.5,
          "mirrored": true
        }
      ],
      "content_kind": "Screen"
    },
    {
      "id": "Unknown:0",
      "segments": [],
      "content_kind": null
    }
  ],
  "audio": [
    {
      "id": "Microphone:0",
      "segments": [
        {
          "path": null,
          "media_start_time": 0.0,
          "segment_start_time": 0.0,
          "segment_end_time": 1.0,
          "filters": {
            "volume": null,
            "noise_cancelling_mode": "Quality",
            "noise_cancelling_strength": 0.5
          }
        }
      ]
    }
  ],
  "screen_zoom": {
    "segments": [
      {
        "segment_start_time": 0.5,
        "segment_end_time": 1.0,
        "zoom_factor": 1.5,
        "manual_focus_point": null
      },
      {
        "segment_start_time": 1.0,
        "segment_end_time": null,
        "zoom_factor": 2.0,
        "manual_focus_point": {
          "x_ratio": 0.1,
          "y_ratio": 0.9
        }
      }
    ]
  }
})");
}

TEST(RenderTimeline, PathThatIsNotUtf8FailsTheWholeDescription)
{
    rtl::Timeline t;
    rtl::AudioLayer mic{"Microphone:0", {}};
    mic.segments.push_back(share(rtl::AudioSegment{rtl::Path(std::string("/m/\xff.wav")), 0, 0, 1, {}}));
    t.audio.push_back(share(std::move(mic)));
    auto text = t.serialize();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

TEST(RenderTimeline, LookupsTakeStartInclusiveEndExclusive)
{
    auto t = layouts({{0, 5}, {5, 9}, {10, 12}});
    struct Case {
        double t;
        int found;  // index, -1 for none
    } cases[] = {{5.0, 1}, {4.999, 0}, {9.0, -1}, {-0.1, -1}, {9.5, -1}, {0.0, 0},
                 {std::numeric_limits<double>::quiet_NaN(), -1}};
    for (const auto& c : cases) {
        auto s = t.layout_at(c.t);
        if (c.found < 0) {
            EXPECT_EQ(s, nullptr) << c.t;
        } else {
            EXPECT_EQ(s, t.layout->segments[c.found]) << c.t;
        }
    }
}

TEST(RenderTimeline, LayerIdsInLayoutOrder)
{
    using V = std::vector<std::string_view>;
    EXPECT_EQ(rtl::layer_ids(rtl::layout::CornerOverlay{std::nullopt, "Camera:0", rtl::Corner::BottomRight}),
              V{"Camera:0"});
    EXPECT_EQ(rtl::layer_ids(rtl::layout::ScreenFullscreen{std::nullopt}), V{});
    EXPECT_EQ(rtl::layer_ids(rtl::layout::Side{"Screen:0", "Camera:0", rtl::SidePosition::After}),
              (V{"Screen:0", "Camera:0"}));
    rtl::layout::Custom custom;
    for (auto id : {"A", "B", "A"}) custom.sources.push_back({id});
    EXPECT_EQ(rtl::layer_ids(custom), (V{"A", "B", "A"}));
}

TEST(RenderTimeline, VideoLayerLookupTakesFirstAndLogsUnknownIds)
{
    auto& log = dravel_test::LogCapture::instance();
    log.clear();
    rtl::Timeline t;
    t.video.push_back(share(rtl::VideoLayer{"Screen:0", {}, rtl::ContentKind::Screen}));
    t.video.push_back(share(rtl::VideoLayer{"Screen:0", {}, std::nullopt}));
    EXPECT_EQ(t.video_layer("Screen:0"), t.video[0]);
    EXPECT_EQ(t.video_layer("Camera:0"), nullptr);
    EXPECT_EQ(t.video_segment_at("Camera:0", 1.0), nullptr);
    EXPECT_EQ(log.count("Layer Camera:0 not found"), 1u);
    EXPECT_EQ(t.video_segment_at("Screen:0", 1.0), nullptr);
    EXPECT_EQ(log.count("not found"), 1u);
}

TEST(RenderTimeline, AudioSegmentsInRange)
{
    rtl::Timeline t;
    rtl::AudioLayer mic{"Microphone:0", {}};
    for (auto [a, b] : {std::pair{0.0, 1.0}, {1.0, 2.0}, {2.0, 3.0}})
        mic.segments.push_back(share(rtl::AudioSegment{std::nullopt, 0, a, b, {}}));
    t.audio.push_back(share(std::move(mic)));
    auto got = t.audio_segments_in_range("Microphone:0", 1.0, 2.0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->segment_start_time, 1.0);
    EXPECT_EQ(t.audio_segments_in_range("Microphone:0", 0.5, 2.5).size(), 3u);
    EXPECT_TRUE(t.audio_segments_in_range("Microphone:1", 0.0, 3.0).empty());
}

TEST(RenderTimeline, MediaTimeFollowsTheSegment)
{
    rtl::VideoSegment s{rtl::video_kind::Video{}, 12.0, 30.0, 40.0, false};
    EXPECT_DOUBLE_EQ(s.media_time_at(32.5), 14.5);
}

TEST(RenderTimeline, DebugTexts)
{
    EXPECT_EQ(rtl::debug_text(rtl::VideoSegment{rtl::video_kind::Video{"/a.mp4", std::nullopt, false}, 1.5, 4.0, 10.0,
                                              false}),
              "VideoSegment { kind: Video { path: Some(\"/a.mp4\"), cursor_path: None, requires_synthetic_cursor: "
              "false }, media_start_time: 1.5, segment_start_time: 4.0, segment_end_time: 10.0, mirrored: false }");
    EXPECT_EQ(rtl::debug_text(rtl::LayoutKind{rtl::layout::ScreenFullscreen{std::nullopt}}),
              "ScreenFullscreen { layer: None }");
}
