#include <gtest/gtest.h>

#include <dravel_preview_compositor/compositor.hpp>

using namespace dravel_preview_compositor;

namespace {

View worked_view(std::optional<SizingMode> mode)
{
    return View{"camera", 100, 50, 640, 480, false, mode};
}

} // namespace

// Surface 1920 x 1080 physical at scale 1.5, view (100, 50) 640 x 480
// logical, frame 1280 x 720.
TEST(Geometry, WorkedExampleVertices)
{
    const auto v = view_vertices(worked_view(std::nullopt), 3, 1280, 720, true, true);
    const float left = -0.84375f, right = 0.15625f, top = 1 - 100.0f / 720, bottom = 1 - 1060.0f / 720;
    const std::array<std::pair<float, float>, 6> corners{
        {{left, bottom}, {right, bottom}, {left, top}, {left, top}, {right, bottom}, {right, top}}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].position[0], corners[i].first) << i;
        EXPECT_FLOAT_EQ(v[i].position[1], corners[i].second) << i;
        EXPECT_EQ(v[i].position[2], 0.0f);
        EXPECT_EQ(v[i].position[3], 1.0f);
        EXPECT_EQ(v[i].channel, 3u);
        EXPECT_EQ(v[i].is_nv12, 1u);
        EXPECT_EQ(v[i].is_dark_mode, 1u);
        EXPECT_EQ(v[i].mirrored, 0u);
    }
    EXPECT_NEAR(top, 0.8611, 1e-4);
    EXPECT_NEAR(bottom, -0.4722, 1e-4);
}

TEST(Geometry, SizingModes)
{
    struct Case {
        const char* name;
        View view;
        double scale;
        std::uint32_t tw, th;
        FrameMetadata expected;
    };
    const Case cases[] = {
        {"worked contain", worked_view(SizingMode::Contain), 1.5, 1280, 720, {{150, 165}, {960, 540}, {0, 0}, {0, 0}}},
        {"no mode is contain", worked_view(std::nullopt), 1.5, 1280, 720, {{150, 165}, {960, 540}, {0, 0}, {0, 0}}},
        {"worked fill", worked_view(SizingMode::Fill), 1.5, 1280, 720, {{150, 75}, {960, 720}, {0.25f, 0}, {0, 0}}},
        {"1080p frame, same ratio", worked_view(SizingMode::Fill), 1.5, 1920, 1080,
         {{150, 75}, {960, 720}, {0.25f, 0}, {0, 0}}},
        // A frame taller than the view: pillar-boxed, or cropped top and bottom.
        {"tall frame contain", View{"c", 0, 0, 400, 100, false, SizingMode::Contain}, 1.0, 100, 100,
         {{150, 0}, {100, 100}, {0, 0}, {0, 0}}},
        {"tall frame fill", View{"c", 0, 0, 400, 100, false, SizingMode::Fill}, 1.0, 100, 100,
         {{0, 0}, {400, 100}, {0, 0.75f}, {0, 0}}},
        {"equal ratio fill", View{"c", 10, 20, 160, 90, false, SizingMode::Fill}, 2.0, 1920, 1080,
         {{20, 40}, {320, 180}, {0, 0}, {0, 0}}},
        {"negative position", View{"c", -10, -20, 100, 100, false, SizingMode::Contain}, 1.0, 50, 100,
         {{15, -20}, {50, 100}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        const FrameMetadata m = frame_metadata(c.view, c.scale, c.tw, c.th);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FLOAT_EQ(m.position[i], c.expected.position[i]) << c.name;
            EXPECT_FLOAT_EQ(m.size[i], c.expected.size[i]) << c.name;
            EXPECT_FLOAT_EQ(m.cropping[i], c.expected.cropping[i]) << c.name;
            EXPECT_EQ(m.fill[i], 0.0f) << c.name;
        }
    }
}

TEST(Geometry, FrameInSharedBuffer)
{
    std::vector<std::byte> buffer(100);
    const SharedPlane inside[] = {{0, 64, 8}, {64, 36, 8}};
    auto frame = frame_in_buffer(buffer, 8, 8, PixelFormat::NV12, inside);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->plane_count, 2);
    EXPECT_EQ(frame->planes[1].data.data(), buffer.data() + 64);
    EXPECT_EQ(frame->planes[1].data.size(), 36u);
    EXPECT_EQ(frame->planes[1].bytes_per_row, 8u);

    const std::vector<std::vector<SharedPlane>> outside{
        {{0, 101, 8}},
        {{0, 64, 8}, {64, 37, 8}},
        {{0xFFFFFFF0u, 0x20, 8}},  // wraps in 32 bits
        {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}},
    };
    for (const auto& planes : outside) EXPECT_FALSE(frame_in_buffer(buffer, 8, 8, PixelFormat::NV12, planes));
}
