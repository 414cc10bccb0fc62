#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <dravel_cursor_serde/serde.hpp>
#include <dravel_render/cursor_track.hpp>

namespace {

namespace ct = dravel_render::cursor_track;
namespace cs = dravel_cursor_serde;
namespace fs = std::filesystem;

class RecordedTrack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ct::set_opener({}); // read the files themselves
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("dravel-render-cursor-" + std::to_string(rd()) + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

cs::CursorEvent ev(double seconds, cs::CursorEventKind kind, float x, float y, cs::CursorKind cursor)
{
    return cs::CursorEvent{{static_cast<std::int64_t>(seconds * 1e9), 1'000'000'000}, x, y, 1920, 1080, cursor, kind};
}

TEST_F(RecordedTrack, IsReadFromItsFileAndAnswersTheRenderersQuestions)
{
    auto path = dir_ / "screen.cursor";
    {
        auto w = cs::CursorWriter::write_version(path);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write_event(ev(0.5, cs::CursorEventKind::Move, 960, 540, cs::CursorKind::IBeam)));
        ASSERT_TRUE(w->write_event(ev(1.0, cs::CursorEventKind::ButtonDown, 480, 270, cs::CursorKind::PointingHand)));
        ASSERT_TRUE(w->write_event(ev(1.5, cs::CursorEventKind::ButtonUp, 480, 270, cs::CursorKind::PointingHand)));
    }
    auto track = ct::open(path);
    ASSERT_TRUE(track) << track.error().message();
    const auto& t = **track;
    EXPECT_EQ(t.raw_position_at(0.4), std::nullopt);
    EXPECT_EQ(t.raw_position_at(0.7), (std::pair{0.5f, 0.5f}));
    EXPECT_EQ(t.smoothed_position_at(1.2), (std::pair{0.25f, 0.25f}));
    EXPECT_EQ(t.cursor_kind_at(0.4), 19) << "no shape before the first event";
    EXPECT_EQ(t.cursor_kind_at(0.7), 2);
    EXPECT_EQ(t.cursor_kind_at(1.0), 4);
    EXPECT_FALSE(t.is_clicking_at(0.9));
    EXPECT_TRUE(t.is_clicking_at(1.2));
    ASSERT_EQ(t.pressed_segments().size(), 1u);
    EXPECT_DOUBLE_EQ(t.pressed_segments()[0].start, 1.0);
    EXPECT_DOUBLE_EQ(t.pressed_segments()[0].duration, 0.5);
}

TEST_F(RecordedTrack, AnUnreadableFileFailsToOpen)
{
    auto missing = ct::open(dir_ / "none.cursor");
    EXPECT_FALSE(missing);
    std::ofstream(dir_ / "bad.cursor") << "nope";
    auto bad = ct::open(dir_ / "bad.cursor");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("Unsupported version: ", 0), 0u) << bad.error().message();
}

} // namespace
