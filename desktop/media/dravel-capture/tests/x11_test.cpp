// Displays, windows, screen frames and the cursor on a private X server.

#include <algorithm>

#include <gtest/gtest.h>
#include <unistd.h>

#include <dravel_capture/cursor.hpp>
#include <dravel_capture/samples.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_media_testing/fixtures.hpp>

#include "support.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

using namespace dravel_capture;
using capture_test::next;
using capture_test::TestDisplay;
using dravel_cursor_serde::CursorEventKind;
using dravel_sample::VideoSampleFormat;
using namespace std::chrono_literals;

namespace {

std::vector<CaptureSourceHandle> windows_of(const std::vector<CaptureSourceHandle>& all)
{
    std::vector<CaptureSourceHandle> out;
    for (const auto& s : all)
        if (s->kind().is_window) out.push_back(s);
    return out;
}

bool listed(const std::vector<CaptureSourceHandle>& all, ::Window w)
{
    return std::any_of(all.begin(), all.end(), [&](const auto& s) { return s->id() == std::to_string(w); });
}

CaptureSourceHandle the_display()
{
    auto all = list_screen_sources();
    EXPECT_TRUE(all) << (all ? "" : all.error().display());
    return all ? all->at(0) : nullptr;
}

struct Channels {
    SampleSender samples = dravel_async::broadcast<CaptureSamplePacket>(4).first;
    ErrorSender errors = dravel_async::broadcast<CaptureErrorPacket>(8).first;
    dravel_shared_pool::ProducerPool pool{{100, "capture-test"}};

    ScreenCaptureParameters params(CaptureSourceHandle source, std::optional<ScreenCaptureRegion> region,
                                   std::vector<VideoSampleFormat> formats = {VideoSampleFormat::BGRA})
    {
        return ScreenCaptureParameters{ScreenSpec{std::move(source), region, 30, false, true, false}, formats, pool,
                                       samples, errors, true};
    }
};

const PooledVideoSample& frame_of(const CaptureSamplePacket& p)
{
    return static_cast<const PooledVideoSample&>(*std::get<0>(p.sample));
}

std::uint32_t pixel(const PooledVideoSample& f, std::uint32_t x, std::uint32_t y)
{
    std::uint32_t v = 0;
    std::memcpy(&v, f.buffer().as_slice().data() + std::size_t(y) * f.stride() + x * 4, 4);
    return v & 0xFFFFFF;
}

} // namespace

TEST(ScreenSources, DisplayFromRandrAndNamedTopLevelWindows)
{
    TestDisplay d;
    const ::Window named = d.window(10, 10, 50, 40, 0xFF0000, "Test window one");
    const ::Window second = d.window(100, 10, 50, 40, 0x00FF00, "Test window two");
    const ::Window unnamed = d.window(200, 10, 50, 40, 0x0000FF, std::nullopt);
    const ::Window popup = d.window(300, 10, 50, 40, 0x0000FF, "menu", true);
    const ::Window own = d.window(10, 100, 50, 40, 0xFFFFFF, "mine");
    const unsigned long pid = ::getpid();
    XChangeProperty(d.get(), own, XInternAtom(d.get(), "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const ::Window hidden = d.window(10, 200, 50, 40, 0xFFFFFF, "unmapped");
    XUnmapWindow(d.get(), hidden);
    XSync(d.get(), False);

    auto all = list_screen_sources();
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_GE(all->size(), 1u);
    // The display: the RandR output, by its XID.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d.get(), d.root());
    ASSERT_TRUE(res && res->noutput >= 1);
    const std::string output_id = std::to_string(res->outputs[0]);
    XRRFreeScreenResources(res);
    const auto& display = (*all)[0];
    EXPECT_EQ(display->id(), output_id);
    EXPECT_EQ(display->kind(), SourceKind::screen(false));
    EXPECT_FALSE(display->is_default());
    auto record = native_screen_source(display);
    ASSERT_TRUE(record);
    const auto& rec = std::get<NativeScreenSource::Display>(record->record());
    EXPECT_EQ(rec.width, 640u);
    EXPECT_EQ(rec.height, 480u);
    EXPECT_TRUE(rec.is_primary);
    EXPECT_EQ(*record->bounds(), (ScreenSourceBounds{0, 0, 640, 480}));

    // Windows: named, mapped, not override-redirect, not ours.
    const auto windows = windows_of(*all);
    EXPECT_TRUE(listed(windows, named));
    EXPECT_TRUE(listed(windows, second));
    EXPECT_FALSE(listed(windows, unnamed));
    EXPECT_FALSE(listed(windows, popup));
    EXPECT_FALSE(listed(windows, own));
    EXPECT_FALSE(listed(windows, hidden));
    for (const auto& w : windows)
        if (w->id() == std::to_string(named)) {
            EXPECT_EQ(w->name(), "Test window one");
            EXPECT_EQ(w->kind(), SourceKind::screen(true));
            EXPECT_EQ(*static_cast<const NativeScreenSource&>(*w).bounds(), (ScreenSourceBounds{10, 10, 50, 40}));
        }

    d.destroy(named);
    all = list_screen_sources();
    ASSERT_TRUE(all);
    EXPECT_FALSE(listed(*all, named));
    EXPECT_TRUE(listed(*all, second));
    // Bounds of a window that is gone fail.
    NativeScreenSource gone(NativeScreenSource::Window{std::to_string(named), "x", named});
    EXPECT_EQ(gone.bounds().error().display(), "GetWindowRect failed");
    for (auto w : {second, unnamed, popup, own, hidden}) d.destroy(w);
}

TEST(ScreenSources, WindowManagerClientList)
{
    TestDisplay d;
    const ::Window client = d.window(10, 10, 50, 40, 0xFF0000, std::nullopt);  // untitled but managed
    const ::Window other = d.window(100, 10, 50, 40, 0xFF0000, "not a client");
    const ::Window dock = d.window(200, 10, 50, 40, 0xFF0000, "dock");
    const Atom type = XInternAtom(d.get(), "_NET_WM_WINDOW_TYPE", False);
    const Atom dock_type = XInternAtom(d.get(), "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d.get(), dock, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock_type), 1);
    const unsigned long list[] = {client, dock};
    const Atom client_list = XInternAtom(d.get(), "_NET_CLIENT_LIST", False);
    XChangeProperty(d.get(), d.root(), client_list, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 2);
    XSync(d.get(), False);
    auto all = list_screen_sources();
    XDeleteProperty(d.get(), d.root(), client_list);
    XSync(d.get(), False);
    ASSERT_TRUE(all) << all.error().display();
    const auto windows = windows_of(*all);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->id(), std::to_string(client));
    EXPECT_EQ(windows[0]->name(), "");
    for (auto w : {client, other, dock}) d.destroy(w);
}

TEST(ScreenCapture, FramesOfARegionInTheChosenFormat)
{
    TestDisplay d;
    d.fill(d.root(), 0, 0, 640, 480, 0x000000);
    d.fill(d.root(), 100, 50, 20, 10, 0x123456);
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto err_rx = ch.errors.subscribe();
    dravel_media_testing::LogCapture::instance().clear();
    auto capture = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{100, 50, 64, 36},
                                                   {VideoSampleFormat::NV12, VideoSampleFormat::BGRA}));
    ASSERT_TRUE(capture) << capture.error().display();
    EXPECT_FALSE(next(rx, 300ms));  // nothing before start
    // Xvfb maps the pool's buffers: no copy in this process.
    EXPECT_TRUE(dravel_media_testing::LogCapture::instance().contains(
        "Screen capture screen: 64x36 frames written by the X server into shared buffers"));
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(capture->start());  // a second start is ignored
    auto packet = next(rx);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->source, display);
    const auto& f = frame_of(*packet);
    EXPECT_EQ(f.width(), 64u);
    EXPECT_EQ(f.height(), 36u);
    EXPECT_EQ(f.format(), VideoSampleFormat::BGRA);
    EXPECT_GE(f.stride(), 64u * 4);
    EXPECT_EQ(f.buffer().as_slice().size(), std::size_t(f.stride()) * 36);
    // The first row of the sample is row 50 of the screen from pixel 100.
    EXPECT_EQ(pixel(f, 0, 0), 0x123456u);
    EXPECT_EQ(pixel(f, 19, 9), 0x123456u);
    EXPECT_EQ(pixel(f, 20, 0), 0u);
    const auto now = *dravel_time::Time::now();
    EXPECT_EQ(f.time().timescale, 1'000'000'000);
    EXPECT_LT(now.value - f.time().value, 1'000'000'000);
    auto shared = f.data_shared();
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->planes.size(), 1u);
    EXPECT_EQ(shared->planes[0].offset, 0u);

    // A change shows in a later frame.
    d.fill(d.root(), 100, 50, 20, 10, 0xABCDEF);
    bool changed = false;
    for (int i = 0; i < 30 && !changed; ++i)
        if (auto p = next(rx)) changed = pixel(frame_of(*p), 0, 0) == 0xABCDEFu;
    EXPECT_TRUE(changed);
    ASSERT_TRUE(capture->stop());
    capture = dravel_error::fail("dropped");
    EXPECT_FALSE(next(err_rx, 100ms));
}

TEST(ScreenCapture, RgbaFramesAndRefusedSettings)
{
    TestDisplay d;
    d.fill(d.root(), 0, 0, 8, 8, 0x102030);
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto capture = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{0, 0, 8, 8},
                                                   {VideoSampleFormat::NV12, VideoSampleFormat::RGBA}));
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    auto packet = next(rx);
    ASSERT_TRUE(packet);
    EXPECT_EQ(frame_of(*packet).format(), VideoSampleFormat::RGBA);
    EXPECT_EQ(pixel(frame_of(*packet), 3, 3), 0x302010u);  // bytes R, G, B in memory

    for (auto formats : {std::vector<VideoSampleFormat>{VideoSampleFormat::NV12}, std::vector<VideoSampleFormat>{}}) {
        auto refused = ScreenCapture::create(ch.params(display, std::nullopt, formats));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "No supported color format found for screen capture");
    }
    auto camera = std::make_shared<NativeScreenSource>(NativeScreenSource::Window{"1", "t", 1});
    auto bad_region = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{0, 0, -5, 10}));
    EXPECT_EQ(bad_region.error().display(), "Failed to receive thread ID");
}

TEST(ScreenCapture, WindowCaptureEndsQuietlyWhenTheWindowCloses)
{
    TestDisplay d;
    const ::Window w = d.window(30, 30, 80, 60, 0x00FF00, "Captured");
    auto all = list_screen_sources();
    ASSERT_TRUE(all);
    CaptureSourceHandle source;
    for (const auto& s : *all)
        if (s->id() == std::to_string(w)) source = s;
    ASSERT_TRUE(source);
    // Another window covers part of it: the captured window's own pixels still come.
    const ::Window cover = d.window(30, 30, 40, 30, 0xFF0000, "Cover");
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto err_rx = ch.errors.subscribe();
    dravel_media_testing::LogCapture::instance().clear();
    auto capture = ScreenCapture::create(ch.params(source, std::nullopt));
    ASSERT_TRUE(capture) << capture.error().display();
    ASSERT_TRUE(capture->start());
    auto packet = next(rx);
    ASSERT_TRUE(packet);
    EXPECT_EQ(frame_of(*packet).width(), 80u);
    EXPECT_EQ(frame_of(*packet).height(), 60u);
    EXPECT_EQ(pixel(frame_of(*packet), 5, 5), 0x00FF00u);
    d.destroy(cover);
    d.destroy(w);
    // The capture ends: the stop is then a no-op and no error packet comes.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(next(err_rx, 200ms));
    EXPECT_TRUE(capture->stop());
    EXPECT_FALSE(capture->start());
}

TEST(ScreenCapture, AStillScreenHasItsPictureRepeatedTwiceASecond)
{
    TestDisplay d;
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto capture = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{0, 0, 16, 16}));
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    // Changes made by earlier tests may still bring a frame or two; then the
    // corner stays still and only the refreshes bring frames.
    std::vector<std::int64_t> times;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until)
        if (auto p = next(rx, 500ms)) times.push_back(std::get<0>(p->sample)->time().value);
    ASSERT_GE(times.size(), 6u);
    const double gap = double(times.back() - times[times.size() - 2]) / 1e9;
    EXPECT_GT(gap, 0.45);
    EXPECT_LT(gap, 1.0);
    EXPECT_LT(times.size(), 16u);
}

TEST(ScreenCapture, WithoutRefreshAStillScreenGivesOneFrame)
{
    TestDisplay d;
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto p = ch.params(display, ScreenCaptureRegion{600, 400, 16, 16});
    p.enable_screen_capture_refresh = false;
    auto capture = ScreenCapture::create(std::move(p));
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(next(rx));
    // Changes elsewhere may still bring a frame; none comes in 2.5 s of stillness.
    while (next(rx, 500ms)) {
    }
    EXPECT_FALSE(next(rx, 2500ms));
}

TEST(ScreenCapture, EndsWithAnErrorPacketWhenNobodyTakesItsFrames)
{
    TestDisplay d;
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto err_rx = ch.errors.subscribe();
    auto capture = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{0, 0, 16, 16}));
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->start());
    auto error = next(err_rx);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->source, display);
    EXPECT_EQ(error->error->kind(), CaptureSessionError::Kind::Other);
    EXPECT_EQ(error->error->text(), "Error capturing screen " + display->name());
}

TEST(ScreenCapture, StopBeforeStartIsIgnoredAndDropBeforeStartEndsTheThread)
{
    TestDisplay d;
    auto display = the_display();
    ASSERT_TRUE(display);
    Channels ch;
    auto rx = ch.samples.subscribe();
    auto capture = ScreenCapture::create(ch.params(display, ScreenCaptureRegion{0, 0, 16, 16}));
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->stop());
    ASSERT_TRUE(capture->start());
    EXPECT_TRUE(next(rx));
    auto idle = ScreenCapture::create(ch.params(display, std::nullopt));
    ASSERT_TRUE(idle);
    const auto t0 = std::chrono::steady_clock::now();
    idle = dravel_error::fail("dropped");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(CursorCapture, PressesReleasesAndMovesOverTheRecordedScreens)
{
    auto& server = capture_test::x_server();
    TestDisplay d;
    auto display = the_display();
    ASSERT_TRUE(display);
    auto sender = dravel_async::broadcast<CursorCaptureEvent>(128).first;
    auto rx = sender.subscribe();
    // The first entry covers a corner; the second the whole display.
    std::vector<CursorScreenEntry> entries{{display, ScreenCaptureRegion{0, 0, 100, 100}}, {display, std::nullopt}};
    auto capture = CursorCapture::create(entries, sender);
    ASSERT_TRUE(capture) << capture.error().display();
    ASSERT_EQ(server.run({"xdotool", "mousemove", "50", "60"}), 0);
    EXPECT_FALSE(next(rx, 300ms));  // not started: nothing
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(capture->start());
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(server.run({"xdotool", "mousemove", "300", "200"}), 0);
    auto move = next(rx);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->event.kind, CursorEventKind::Move);
    EXPECT_EQ(move->source, display);
    EXPECT_FLOAT_EQ(move->event.x, 300);
    EXPECT_FLOAT_EQ(move->event.y, 200);
    EXPECT_FLOAT_EQ(move->event.width, 640);
    EXPECT_FLOAT_EQ(move->event.height, 480);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.run({"xdotool", "mousemove", "40", "30", "click", "1"}), 0);
    std::vector<CursorCaptureEvent> events;
    while (auto e = next(rx, 500ms)) events.push_back(*e);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].event.kind, CursorEventKind::Move);
    EXPECT_FLOAT_EQ(events[0].event.x, 40);
    EXPECT_FLOAT_EQ(events[0].event.width, 100);  // the corner entry holds it
    EXPECT_EQ(events[events.size() - 2].event.kind, CursorEventKind::ButtonDown);
    EXPECT_EQ(events.back().event.kind, CursorEventKind::ButtonUp);
    const auto now = *dravel_time::Time::now();
    EXPECT_LT(now.value - events.back().event.time.value, 2'000'000'000);
    ASSERT_TRUE(capture->stop());
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(server.run({"xdotool", "mousemove", "400", "400"}), 0);
    EXPECT_FALSE(next(rx, 300ms));
}

TEST(CursorCapture, DroppedBeforeStartEndsItsThread)
{
    capture_test::x_server();
    auto sender = dravel_async::broadcast<CursorCaptureEvent>(8).first;
    auto capture = CursorCapture::create({}, sender);
    ASSERT_TRUE(capture);
    const auto t0 = std::chrono::steady_clock::now();
    capture = dravel_error::fail("dropped");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(ScreenCapture, TheCursorIsDrawnOnlyWhenAskedFor)
{
    auto& server = capture_test::x_server();
    TestDisplay d;
    d.fill(d.root(), 0, 0, 640, 480, 0x000000);
    ASSERT_EQ(server.run({"xdotool", "mousemove", "200", "200"}), 0);
    auto display = the_display();
    ASSERT_TRUE(display);
    auto lit_pixels = [&](bool capture_cursor) {
        Channels ch;
        auto rx = ch.samples.subscribe();
        auto p = ch.params(display, ScreenCaptureRegion{180, 180, 40, 40});
        p.spec.capture_cursor = capture_cursor;
        auto capture = ScreenCapture::create(std::move(p));
        EXPECT_TRUE(capture);
        if (!capture) return -1;
        EXPECT_TRUE(capture->start());
        auto packet = next(rx);
        EXPECT_TRUE(packet);
        if (!packet) return -1;
        int lit = 0;
        for (std::uint32_t y = 0; y < 40; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) lit += pixel(frame_of(*packet), x, y) != 0;
        return lit;
    };
    EXPECT_EQ(lit_pixels(false), 0);
    EXPECT_GT(lit_pixels(true), 0);
}
