// The capture manager: creation order and release on failure, the
// microphone slot, start and stop, and frames of every kind on their queues.

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include <dravel_capture/manager.hpp>

#include "camera/device.hpp"
#include "support.hpp"

using namespace dravel_capture;
using capture_test::next;
using namespace std::chrono_literals;

namespace {

struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string s)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(s));
    }
};

class FakeMicrophone final : public MicrophoneCapture {
public:
    FakeMicrophone(std::string name, std::shared_ptr<Journal> journal) : name_(std::move(name)), journal_(journal) {}
    ~FakeMicrophone() override { journal_->add("release " + name_); }
    dravel_error::Result<void> start() override
    {
        journal_->add("start " + name_);
        return {};
    }
    void request_stop() override { journal_->add("stop " + name_); }

private:
    std::string name_;
    std::shared_ptr<Journal> journal_;
};

class FakeSource final : public CaptureSource {
public:
    explicit FakeSource(std::string id) : id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    const std::string& name() const override { return id_; }
    SourceKind kind() const override { return SourceKind::microphone(); }

private:
    std::string id_;
};

class FakeBackend final : public MicrophoneBackend {
public:
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    dravel_error::Result<std::vector<CaptureSourceHandle>> list_sources() override { return {}; }
    dravel_error::Result<std::unique_ptr<MicrophoneCapture>> create_capture(MicrophoneCaptureParameters p) override
    {
        if (p.spec.source->id() == "broken") return dravel_error::fail("Failed to activate the audio client");
        journal->add("create " + p.spec.source->id());
        return std::unique_ptr<MicrophoneCapture>(std::make_unique<FakeMicrophone>(p.spec.source->id(), journal));
    }
};

struct Backend {
    std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
    Backend() { set_microphone_backend(fake); }
    ~Backend() { set_microphone_backend(nullptr); }
};

} // namespace

TEST(CaptureManager, WithoutSourcesItStillStartsAndStopsTheCursorCapture)
{
    capture_test::x_server();
    CaptureConfiguration config;
    auto manager = CaptureManager::create(std::move(config));
    ASSERT_TRUE(manager) << manager.error().text();
    auto errors = manager->subscribe_errors();
    EXPECT_TRUE(manager->start());
    EXPECT_TRUE(manager->stop());
    EXPECT_FALSE(next(errors, 100ms));
}

TEST(CaptureManager, MicrophonesComeFromTheBackendAndGoFirst)
{
    Backend backend;
    CaptureConfiguration config;
    config.microphones = {{std::make_shared<FakeSource>("a"), false}, {std::make_shared<FakeSource>("b"), false}};
    {
        auto manager = CaptureManager::create(std::move(config));
        ASSERT_TRUE(manager) << manager.error().text();
        ASSERT_TRUE(manager->start());
        ASSERT_TRUE(manager->stop());
    }
    const std::vector<std::string> expected{"create a", "create b", "start a", "start b", "stop a",
                                            "stop b",   "stop a",   "stop b",  "release a", "release b"};
    EXPECT_EQ(backend.fake->journal->lines, expected);
}

TEST(CaptureManager, AFailedCreationReleasesWhatWasMade)
{
    Backend backend;
    ::setenv(kSyntheticCameraEnv, "1", 1);
    CaptureConfiguration config;
    config.microphones = {{std::make_shared<FakeSource>("a"), false}};
    // The second camera cannot be made: the first one and the microphone go.
    auto camera = std::make_shared<NativeCameraSource>(detail::synthetic_camera_source());
    config.cameras = {CameraSpec{camera, std::nullopt, std::nullopt},
                      CameraSpec{std::make_shared<FakeSource>("not a camera"), std::nullopt, std::nullopt}};
    auto manager = CaptureManager::create(std::move(config));
    ::unsetenv(kSyntheticCameraEnv);
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error().kind(), CaptureSessionError::Kind::Other);
    EXPECT_EQ(manager.error().text(), "Failed to downcast source to NativeCameraSource");
    const std::vector<std::string> expected{"create a", "stop a", "release a"};
    EXPECT_EQ(backend.fake->journal->lines, expected);

    CaptureConfiguration broken;
    broken.microphones = {{std::make_shared<FakeSource>("broken"), false}};
    auto failed = CaptureManager::create(std::move(broken));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Failed to activate the audio client");
}

TEST(CaptureManager, ScreenCameraAndCursorOnTheirQueues)
{
    auto& server = capture_test::x_server();
    auto screens = list_screen_sources();
    ASSERT_TRUE(screens);
    CaptureConfiguration config;
    config.preferred_video_formats = {dravel_sample::VideoSampleFormat::NV12, dravel_sample::VideoSampleFormat::BGRA,
                                      dravel_sample::VideoSampleFormat::RGBA};
    config.pool_reuse_delay_ms = 100;
    config.screens = {ScreenSpec{screens->at(0), std::nullopt, 30, false, true, false}};
    config.cameras = {CameraSpec{std::make_shared<NativeCameraSource>(detail::synthetic_camera_source()),
                                 std::pair{640, 480}, 30.0f}};
    auto manager = CaptureManager::create(std::move(config));
    ASSERT_TRUE(manager) << manager.error().text();
    auto errors = manager->subscribe_errors();
    auto microphones = manager->subscribe_queue_1();
    auto cameras = manager->subscribe_queue_2();
    auto screen_frames = manager->subscribe_queue_3();
    auto cursor = manager->subscribe_events();
    ASSERT_TRUE(manager->start());
    auto screen = next(screen_frames);
    ASSERT_TRUE(screen);
    EXPECT_EQ(std::get<0>(screen->sample)->width(), 640u);
    auto camera = next(cameras);
    ASSERT_TRUE(camera);
    EXPECT_EQ(std::get<0>(camera->sample)->width(), 640u);
    EXPECT_EQ(std::get<0>(camera->sample)->data_planes().format, dravel_sample::VideoSampleFormat::NV12);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(server.run({"xdotool", "mousemove", "123", "45"}), 0);
    auto move = next(cursor);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->source, screens->at(0));
    EXPECT_FLOAT_EQ(move->event.x, 123);
    EXPECT_FALSE(next(microphones, 50ms));
    ASSERT_TRUE(manager->stop());
    EXPECT_FALSE(next(errors, 100ms));
}

TEST(CaptureManager, ASubscriberFarBehindIsToldWhatItLost)
{
    capture_test::x_server();
    CaptureConfiguration config;
    config.preferred_video_formats = {dravel_sample::VideoSampleFormat::NV12};
    config.cameras = {CameraSpec{std::make_shared<NativeCameraSource>(detail::synthetic_camera_source()),
                                 std::pair{640, 480}, 30.0f}};
    auto manager = CaptureManager::create(std::move(config));
    ASSERT_TRUE(manager) << manager.error().text();
    auto late = manager->subscribe_queue_2();
    ASSERT_TRUE(manager->start());
    // About 30 frames at 30 fps; the queue of 6 keeps 8 of them.
    std::this_thread::sleep_for(1000ms);
    auto first = late.try_recv();
    ASSERT_FALSE(first);
    ASSERT_TRUE(first.error().is_lagged());
    EXPECT_GT(first.error().missed, 10u);
    std::size_t kept = 0;
    std::int64_t last = 0;
    while (auto r = late.try_recv()) {
        const auto t = std::get<0>(r->sample)->time().value;
        EXPECT_GT(t, last);  // the oldest kept first, in order
        last = t;
        ++kept;
    }
    EXPECT_GE(kept, 8u);
    EXPECT_LE(kept, 10u);  // a frame or two may arrive while reading
    ASSERT_TRUE(manager->stop());
}
