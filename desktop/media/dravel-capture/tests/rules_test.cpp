// The rules of the capture component that need no screen: error texts, the
// crop box, the refresh schedule, the cursor event rules and the samples.

#include <cstring>

#include <gtest/gtest.h>

#include <dravel_capture/cursor.hpp>
#include <dravel_capture/error.hpp>
#include <dravel_capture/samples.hpp>
#include <dravel_capture/screen.hpp>

#include "x11/screen_internal.hpp"

using namespace dravel_capture;
using dravel_cursor_serde::CursorEventKind;
using dravel_cursor_serde::CursorKind;
using namespace std::chrono_literals;

TEST(CaptureSessionError, Texts)
{
    EXPECT_EQ(CaptureSessionError::disconnected().text(), "disconnected");
    EXPECT_EQ(CaptureSessionError::sck_timeout().text(), "sck timeout");
    EXPECT_EQ(CaptureSessionError::sck_stream_error(-3).text(), "sck stream error: -3");
    EXPECT_EQ(CaptureSessionError::av_session_runtime_error(7).text(), "av session runtime error: 7");
    EXPECT_EQ(CaptureSessionError::av_session_interrupted(-1).text(), "av session interrupted: -1");
    const auto other = CaptureSessionError::other(dravel_error::Error("root").context("Failed to start the audio client"));
    EXPECT_EQ(other.text(), "Failed to start the audio client");
    EXPECT_EQ(other.as_error().chain_text(), "Failed to start the audio client: root");
    EXPECT_EQ(int(other.kind()), 5);
}

TEST(CropBox, ClipsToTheSourceAndRefusesEmptyAreas)
{
    struct Case {
        std::optional<ScreenCaptureRegion> region;
        std::optional<CropBox> box;  // nullopt: refused
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {std::nullopt, CropBox{0, 0, 1920, 1080}},
        {ScreenCaptureRegion{100, 50, 640, 360}, CropBox{100, 50, 640, 360}},
        // A negative origin copies from column 0 and loses that much width.
        {ScreenCaptureRegion{-20, 0, 100, 100}, CropBox{0, 0, 80, 100}},
        {ScreenCaptureRegion{1900, 1000, 100, 100}, CropBox{1900, 1000, 20, 80}},
        {ScreenCaptureRegion{0, 0, 0, 300}, std::nullopt},
        {ScreenCaptureRegion{0, 0, 300, -1}, std::nullopt},
        {ScreenCaptureRegion{2000, 0, 10, 10}, std::nullopt},
        {ScreenCaptureRegion{-100, 0, 100, 10}, std::nullopt},
        // x + width beyond 32 bits must not wrap into a small box.
        {ScreenCaptureRegion{kMax, kMax, kMax, kMax}, std::nullopt},
        {ScreenCaptureRegion{10, 10, kMax, kMax}, CropBox{10, 10, 1910, 1070}},
    };
    for (const auto& c : cases) {
        auto box = crop_box(1920, 1080, c.region);
        SCOPED_TRACE(c.region ? c.region->debug_text() : "no region");
        ASSERT_EQ(box.has_value(), c.box.has_value()) << (box ? "" : box.error().display());
        if (box) EXPECT_EQ(*box, *c.box);
    }
    auto refused = crop_box(1920, 1080, ScreenCaptureRegion{10, 20, 0, 300});
    EXPECT_EQ(refused.error().display(),
              "Invalid capture region: ScreenCaptureRegion { x: 10, y: 20, width: 0, height: 300 }");
}

TEST(RefreshSchedule, RepeatsAStillPictureTwiceASecondAndWarnsOncePerStillness)
{
    using Due = detail::RefreshSchedule::Due;
    detail::RefreshSchedule s;
    const auto t0 = std::chrono::steady_clock::now();
    auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    struct Step {
        int ms;
        std::optional<float> elapsed;  // none: no repeat due
        bool warn = false;
    };
    auto run = [&](std::initializer_list<Step> steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.ms);
            const std::optional<Due> due = s.take_due(at(step.ms));
            ASSERT_EQ(due.has_value(), step.elapsed.has_value());
            if (!due) continue;
            EXPECT_NEAR(due->elapsed, *step.elapsed, 0.001f);
            EXPECT_EQ(due->warn, step.warn);
        }
    };
    // Before any frame: due at once (-1, warned once), then every 0.5 s.
    EXPECT_LE(s.next_check(), at(0));
    run({{0, -1.0f, true}, {499, std::nullopt}, {500, -1.0f, false}});
    EXPECT_EQ(s.next_check(), at(1000));
    // A change keeps it from repeating; exactly 0.5 s old is still fresh.
    s.mark_active(at(4500));
    EXPECT_EQ(s.next_check(), at(5000) + std::chrono::steady_clock::duration(1));
    run({{4900, std::nullopt}, {5000, std::nullopt}, {5010, 0.51f}, {5300, std::nullopt}, {5510, 1.01f},
         {6010, 1.51f}, {6510, 2.01f, true}, {7010, 2.51f}, {7510, 3.01f}});
    // A new stillness warns again.
    s.mark_active(at(8000));
    run({{8501, 0.501f}, {9001, 1.001f}, {9501, 1.501f}, {10001, 2.001f, true}});
}

// The frames a screen capture reads from a screen that changes at the given
// instants: a change is noticed when it happens and read when the pacer lets
// it; changes made before that read land in it.
std::vector<double> frames_read(std::uint32_t target, const std::vector<double>& changes_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::time_point{} + 1h;
    auto at = [&](double ms) {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
    };
    detail::FramePacer pacer(target);
    std::optional<Clock::time_point> pending;
    std::vector<double> reads;
    auto read = [&] {
        pacer.mark_read(*pending);
        reads.push_back(std::chrono::duration<double, std::milli>(*pending - t0).count());
        pending.reset();
    };
    for (double change : changes_ms) {
        if (pending && *pending <= at(change)) read();
        if (!pending) pending = pacer.read_at(at(change));
    }
    if (pending) read();
    return reads;
}

TEST(FramePacer, OneFramePerChangeUpToAFifteenPercentFasterPaceAndTheLastPictureAlwaysRead)
{
    using Ms = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Ms(detail::FramePacer::min_interval(60)).count(), 14.4928, 1e-3);
    EXPECT_NEAR(Ms(detail::FramePacer::min_interval(30)).count(), 28.9855, 1e-3);
    EXPECT_EQ(detail::FramePacer::min_interval(0), detail::FramePacer::min_interval(1));
    struct Case {
        const char* what;
        std::uint32_t target;
        std::vector<double> changes_ms;
        std::vector<double> reads_ms;
    };
    const Case cases[] = {
        {"30 changes a second read at 60", 60, {0, 33.3, 66.7, 100, 133.3}, {0, 33.3, 66.7, 100, 133.3}},
        // On a fixed 30 Hz grid (ticks at 33.3, 66.7, 100, 133.3 ms) 34 and
        // 64 land in one tick, and so do 100.5 and 132: two changes lost.
        {"30 changes a second with jitter read at 30", 30, {0, 34.0, 64.0, 100.5, 132.0, 166.0},
         {0, 34.0, 64.0, 100.5, 132.0, 166.0}},
        {"changes 10 and 14 ms after a read land in one frame at 14.49 ms", 60, {0, 10, 14}, {0, 14.4928}},
        {"a burst: 1.15 x 60 a second, its last picture read", 60, {0, 10, 20, 30, 40},
         {0, 14.4928, 28.9855, 43.4783}},
        {"a slow screen: a frame per change", 60, {0, 100, 250, 1250}, {0, 100, 250, 1250}},
        {"a change 15 ms after the last read goes at once", 60, {0, 15, 31}, {0, 15, 31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reads = frames_read(c.target, c.changes_ms);
        ASSERT_EQ(reads.size(), c.reads_ms.size());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_NEAR(reads[i], c.reads_ms[i], 1e-3) << "frame " << i;
            if (i) {
                EXPECT_GT(reads[i], reads[i - 1]);
            }
        }
    }
}

TEST(CursorEventBuilder, ClassifiesPacketsAndThrottlesMoves)
{
    CursorEventBuilder b;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.classify({true, true, false}, t0), CursorEventKind::ButtonDown);
    EXPECT_EQ(b.classify({false, true, false}, t0), CursorEventKind::ButtonUp);
    EXPECT_EQ(b.classify({false, false, false}, t0), std::nullopt);  // wheel, middle button
    EXPECT_EQ(b.classify({false, false, true}, t0), CursorEventKind::Move);
    EXPECT_EQ(b.classify({false, false, true}, t0 + 10ms), std::nullopt);
    EXPECT_EQ(b.classify({false, false, true}, t0 + 20ms), std::nullopt);
    // Buttons are never throttled and do not restart the window.
    EXPECT_EQ(b.classify({false, true, false}, t0 + 25ms), CursorEventKind::ButtonUp);
    EXPECT_EQ(b.classify({false, false, true}, t0 + 30ms), CursorEventKind::Move);
    EXPECT_EQ(b.classify({false, false, true}, t0 + 59ms), std::nullopt);
}

namespace {
CaptureSourceHandle display_source(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, float scale)
{
    NativeScreenSource::Display d;
    d.id = "1";
    d.name = "Display";
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.scale_factor = scale;
    return std::make_shared<NativeScreenSource>(d);
}
CursorEventBuilder::Area area_of(const CaptureSourceHandle& s, float scale)
{
    return {*static_cast<const NativeScreenSource&>(*s).bounds(), scale};
}
} // namespace

TEST(CursorEventBuilder, PlacesThePointerOnTheFirstAreaThatHoldsIt)
{
    auto a = display_source(0, 0, 600, 400, 1.5f);
    auto b = display_source(400, 0, 800, 600, 1.0f);
    // The region example: origin (200, 100), size (400, 200).
    std::vector<CursorScreenEntry> entries{{a, ScreenCaptureRegion{300, 150, 600, 300}}, {b, std::nullopt}};
    std::vector<std::optional<CursorEventBuilder::Area>> areas{area_of(a, 1.5f), area_of(b, 1.0f)};
    auto p = CursorEventBuilder::place(entries, areas, 250, 125);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->entry, 0u);
    EXPECT_FLOAT_EQ(p->x, 50);
    EXPECT_FLOAT_EQ(p->y, 25);
    EXPECT_FLOAT_EQ(p->width, 400);
    EXPECT_FLOAT_EQ(p->height, 200);
    // Edges are inside; overlapping areas give the first one.
    p = CursorEventBuilder::place(entries, areas, 600, 300);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->entry, 0u);
    p = CursorEventBuilder::place(entries, areas, 601, 300);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->entry, 1u);
    EXPECT_FLOAT_EQ(p->x, 201);
    EXPECT_FALSE(CursorEventBuilder::place(entries, areas, 1300, 10));
    // A source without bounds and an empty region are passed over.
    entries[0].region = ScreenCaptureRegion{0, 0, 0, 100};
    areas[1].reset();
    EXPECT_FALSE(CursorEventBuilder::place(entries, areas, 10, 10));
}

TEST(CursorKinds, FromXCursorNames)
{
    const std::pair<const char*, CursorKind> cases[] = {
        {"left_ptr", CursorKind::Arrow},
        {"xterm", CursorKind::IBeam},
        {"hand2", CursorKind::PointingHand},
        {"crosshair", CursorKind::Crosshair},
        {"fleur", CursorKind::ResizeAll},
        {"not-allowed", CursorKind::NotAllowed},
        {"watch", CursorKind::Wait},
        {"left_ptr_watch", CursorKind::Progress},
        {"question_arrow", CursorKind::Help},
        {"sb_h_double_arrow", CursorKind::ResizeEastWest},
        {"sb_v_double_arrow", CursorKind::ResizeNorthSouth},
        {"bottom_right_corner", CursorKind::ResizeNorthWestSouthEast},
        {"bottom_left_corner", CursorKind::ResizeNorthEastSouthWest},
        {"sb_up_arrow", CursorKind::Arrow},
        {"", CursorKind::Arrow},
        {"my-app-cursor", CursorKind::Arrow},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(cursor_kind_for_name(name), kind) << name;
}

TEST(Samples, PooledPlanesAndSharedForm)
{
    dravel_shared_pool::ProducerPool pool({0, "capture-test"});
    auto buffer = pool.allocate(8 * 4 + 8 * 2);
    ASSERT_TRUE(buffer);
    const auto ref = buffer->shared_ref();
    PooledVideoSample nv12(std::move(*buffer), dravel_time::Time{5, 1'000'000'000}, 6, 4, 8, VideoSampleFormat::NV12);
    auto planes = nv12.data_planes();
    ASSERT_EQ(planes.planes.size(), 2u);
    EXPECT_EQ(planes.planes[0].data.size(), 32u);
    EXPECT_EQ(planes.planes[1].data.size(), 16u);
    EXPECT_EQ(planes.planes[1].bytes_per_row, 8u);
    auto shared = nv12.data_shared();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->shared_ref, ref);
    ASSERT_EQ(shared->planes.size(), 2u);
    EXPECT_EQ(shared->planes[1], (dravel_sample::VideoSamplePacketSharedDataPlane{32, 16, 8}));

    auto bgra_buffer = pool.allocate(4 * 10 * 2);
    ASSERT_TRUE(bgra_buffer);
    PooledVideoSample bgra(std::move(*bgra_buffer), dravel_time::Time{1, 1'000'000'000}, 8, 2, 40, VideoSampleFormat::BGRA);
    EXPECT_EQ(bgra.print_text(),
              "VideoSample: width=8, height=2, time=Time { value: 1, timescale: 1000000000 }, format=BGRA, "
              "planes=[VideoSamplePlane { data.len(): 80, bytes_per_row: 40 }]");
    shared = bgra.data_shared();
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->planes.size(), 1u);
    EXPECT_EQ(shared->planes[0], (dravel_sample::VideoSamplePacketSharedDataPlane{0, 80, 40}));
    // The packet carries the reference, not the bytes.
    auto packet = dravel_sample::VideoSamplePacket::from_sample(bgra);
    EXPECT_TRUE(std::holds_alternative<dravel_sample::VideoSamplePacketShared>(packet.data));

    ScreenshotImageSample shot(std::vector<std::byte>(3 * 2 * 4), 3, 2);
    EXPECT_FALSE(shot.data_shared());
    EXPECT_EQ(shot.time(), (dravel_time::Time{0, 1}));
    EXPECT_EQ(shot.data_planes().planes.at(0).bytes_per_row, 12u);
}

TEST(Samples, MicrophoneBlock)
{
    dravel_shared_pool::ProducerPool pool({0, "capture-test"});
    auto buffer = pool.allocate(4 * sizeof(float) + 2);
    ASSERT_TRUE(buffer);
    const float values[4] = {0.25f, -0.75f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    std::memcpy(buffer->as_mut_slice().data(), values, sizeof values);
    MicrophoneAudioSample mono(std::move(*buffer), dravel_time::Time{0, 1'000'000'000}, 4, 1, 48000);
    EXPECT_EQ(mono.channel_layout(), dravel_sample::AudioSampleChannelLayout::mono());
    EXPECT_EQ(mono.data_contents().size(), 4u);  // the two odd bytes are dropped
    EXPECT_FLOAT_EQ(mono.peak(), 0.75f);
    EXPECT_TRUE(mono.data_shared_ref());
    auto stereo_buffer = pool.allocate(8);
    ASSERT_TRUE(stereo_buffer);
    std::memset(stereo_buffer->as_mut_slice().data(), 0, 8);
    MicrophoneAudioSample stereo(std::move(*stereo_buffer), dravel_time::Time{0, 1'000'000'000}, 1, 2, 44100);
    EXPECT_EQ(stereo.channel_layout(), dravel_sample::AudioSampleChannelLayout::stereo());
    EXPECT_EQ(stereo.peak(), 0.0f);
}
