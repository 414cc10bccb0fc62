// The frame layout metadata as JSON: every member required, ratios widened
// exactly from float, members of the value tree in name order.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <dravel_json/codec.hpp>
#include <dravel_render/frame.hpp>

namespace {

using dravel_render::LayerBoundingBox;
using dravel_render::VideoMetadata;

TEST(FrameMetadataJson, RatiosAreWidenedFloatsInNameOrder)
{
    VideoMetadata m;
    m.layers.push_back(LayerBoundingBox{"camera", 0.1f, 0.25f, 0.5f, 0.5f, 0.0f, true, false});
    const std::string text = dravel_json::to_tree_text(m);
    EXPECT_EQ(text, R"({"layers":[{"border_radius_ratio":0.0,"height_ratio":0.5,"hide_on_cursor_overlap":true,)"
                    R"("layer":"camera","lock_aspect_ratio":false,"width_ratio":0.5,"x_ratio":0.10000000149011612,)"
                    R"("y_ratio":0.25}]})");
    auto back = dravel_json::from_text<VideoMetadata>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, m);
    // The pipeline's own names are the same types.
    static_assert(std::is_same_v<dravel_render::video::pipeline::VideoMetadata, VideoMetadata>);
}

TEST(FrameMetadataJson, EmptyAndUnknownMembers)
{
    EXPECT_EQ(dravel_json::to_tree_text(VideoMetadata{}), R"({"layers":[]})");
    auto scaled = dravel_json::from_text<VideoMetadata>(R"({"layers":[],"scale":2})");
    ASSERT_TRUE(scaled);
    EXPECT_TRUE(scaled->layers.empty());
}

TEST(FrameMetadataJson, ReadFailures)
{
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"{}", "missing field `layers`"},
        {R"({"layers":{}})", "invalid type: map, expected a sequence"},
        {R"({"layers":[5]})", "invalid type: integer `5`, expected struct LayerBoundingBox"},
        {"true", "invalid type: boolean `true`, expected struct VideoMetadata"},
        // "Layer" is not "layer": skipped, and then "layer" is missing.
        {R"({"layers":[{"Layer":"a","x_ratio":0,"y_ratio":0,"width_ratio":1,"height_ratio":1,)"
         R"("border_radius_ratio":0,"hide_on_cursor_overlap":false,"lock_aspect_ratio":false}]})",
         "missing field `layer`"},
        {R"({"layers":[{"layer":"a","x_ratio":0,"y_ratio":0,"width_ratio":null,"height_ratio":1,)"
         R"("border_radius_ratio":0,"hide_on_cursor_overlap":false,"lock_aspect_ratio":false}]})",
         "invalid type: null, expected f32"},
    };
    for (const auto& c : cases) {
        auto r = dravel_json::from_value<VideoMetadata>(dravel_json::parse(c.json, dravel_json::Road::Tree).value());
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().display(), c.error) << c.json;
    }
}

TEST(FrameMetadataJson, ANonFiniteRatioIsWrittenAsNull)
{
    VideoMetadata m;
    m.layers.push_back(LayerBoundingBox{"screen", 0, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0, false, true});
    const std::string text = dravel_json::to_tree_text(m);
    EXPECT_NE(text.find(R"("width_ratio":null)"), std::string::npos) << text;
    EXPECT_FALSE(dravel_json::from_text<VideoMetadata>(text));
}

} // namespace
