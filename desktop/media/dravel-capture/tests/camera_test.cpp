// Cameras without a device: configuration choice, the listing's filter, frame
// conversion, and the synthetic camera through a real capture thread.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <dravel_capture/camera.hpp>
#include <dravel_capture/samples.hpp>
#include <dravel_capture/screen.hpp>

#include "camera/device.hpp"
#include "support.hpp"

using namespace dravel_capture;
using dravel_sample::VideoSampleFormat;

namespace {
CameraConfiguration cfg(std::uint32_t fourcc, std::uint32_t w, std::uint32_t h, float fps)
{
    return CameraConfiguration{fourcc, w, h, fps};
}
const std::vector<VideoSampleFormat> kServicePreference{VideoSampleFormat::NV12, VideoSampleFormat::BGRA,
                                                         VideoSampleFormat::RGBA};
} // namespace

TEST(CameraConfigurations, RankByDistanceToTheRequest)
{
    const std::vector<CameraConfiguration> list{cfg(kFourccNV12, 1280, 720, 30), cfg(kFourccNV12, 1920, 1080, 15)};
    EXPECT_EQ(rank_configurations(list, std::nullopt, std::nullopt)->height, 1080u);  // 150 beats 1000
    const std::vector<CameraConfiguration> small{cfg(kFourccNV12, 640, 480, 15), cfg(kFourccNV12, 1280, 720, 30)};
    EXPECT_EQ(rank_configurations(small, std::pair{640, 480}, 30.0f)->width, 640u);  // 150 beats 880
    // Ties keep the listed order.
    const std::vector<CameraConfiguration> tie{cfg(kFourccYUYV, 1280, 720, 30), cfg(kFourccMJPG, 1280, 720, 30)};
    EXPECT_EQ(rank_configurations(tie, std::pair{1280, 720}, 30.0f)->fourcc, kFourccYUYV);
    EXPECT_EQ(rank_configurations({}, std::nullopt, std::nullopt).error().display(), "No configurations available");
}

TEST(CameraConfigurations, ChoiceOfFormat)
{
    // A compatible native configuration wins over conversion, even far from the request.
    auto c = choose_camera_configuration({cfg(kFourccNV12, 640, 480, 30), cfg(kFourccMJPG, 1920, 1080, 30)},
                                         kServicePreference, std::nullopt, std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->device, cfg(kFourccNV12, 640, 480, 30));
    EXPECT_EQ(c->output, VideoSampleFormat::NV12);
    // Only compressed or packed formats: the best one, converted to NV12.
    c = choose_camera_configuration({cfg(kFourccYUYV, 640, 480, 30), cfg(kFourccMJPG, 1920, 1080, 30)},
                                    kServicePreference, std::nullopt, std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->device, cfg(kFourccMJPG, 1920, 1080, 30));
    EXPECT_EQ(c->output, VideoSampleFormat::NV12);
    c = choose_camera_configuration({cfg(kFourccYUYV, 640, 480, 30)}, {VideoSampleFormat::BGRA}, std::nullopt,
                                    std::nullopt);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->output, VideoSampleFormat::BGRA);
    EXPECT_EQ(choose_camera_configuration({cfg(kFourccYUYV, 640, 480, 30)}, {VideoSampleFormat::RGBA}, std::nullopt,
                                          std::nullopt)
                  .error()
                  .display(),
              "No compatible format found");
    EXPECT_FALSE(choose_camera_configuration({}, kServicePreference, std::nullopt, std::nullopt));
    EXPECT_FALSE(choose_camera_configuration({cfg(kFourccMJPG, 640, 480, 30)}, {}, std::nullopt, std::nullopt));
}

TEST(CameraConfigurations, TextAndSupportedList)
{
    EXPECT_EQ(cfg(kFourccNV12, 1280, 720, 30).text(), "1280x720@30 NV12");
    EXPECT_EQ(cfg(kFourccMJPG, 1920, 1080, 7.5f).text(), "1920x1080@7.5 MJPG");
    NativeCameraSource small("id", "cam", "/dev/video9", {cfg(kFourccYUYV, 640, 480, 30)}, false);
    EXPECT_TRUE(small.supported_configurations().empty());
    const float ntsc = 30000.0f / 1001.0f;
    NativeCameraSource cam("id", "cam", "/dev/video9",
                           {cfg(kFourccMJPG, 1280, 720, 30), cfg(kFourccYUYV, 1280, 720, 30),
                            cfg(kFourccMJPG, 1280, 720, 5), cfg(kFourccMJPG, 720, 1280, 30),
                            cfg(kFourccMJPG, 1280, 720, 15), cfg(kFourccMJPG, 1920, 1080, ntsc)},
                           false);
    const std::vector<SupportedSourceConfiguration> expected{{1280, 720, 30}, {720, 1280, 30}, {1920, 1080, ntsc}};
    EXPECT_EQ(cam.supported_configurations(), expected);
    EXPECT_FALSE(cam.is_default());
}

TEST(CameraFrames, ConvertsYuyvAndMjpeg)
{
    // Two YUYV rows of 4 pixels: Y ramps, U=90, V=240 on the first row pair.
    const std::uint8_t yuyv[16] = {10, 90, 20, 240, 30, 90, 40, 240, 50, 91, 60, 241, 70, 91, 80, 241};
    detail::RawFrame f{std::as_bytes(std::span(yuyv)), kFourccYUYV, 4, 2, 8, {}};
    std::vector<std::byte> nv12(detail::converted_size(VideoSampleFormat::NV12, 4, 2));
    ASSERT_EQ(nv12.size(), 12u);
    ASSERT_TRUE(detail::convert_frame(f, VideoSampleFormat::NV12, nv12));
    const std::uint8_t expected[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 240, 90, 240};
    EXPECT_EQ(std::memcmp(nv12.data(), expected, 12), 0);
    std::vector<std::byte> bgra(detail::converted_size(VideoSampleFormat::BGRA, 4, 2));
    ASSERT_TRUE(detail::convert_frame(f, VideoSampleFormat::BGRA, bgra));
    EXPECT_EQ(std::uint8_t(bgra[3]), 255);
    // A frame shorter than its format is refused, not read past its end.
    detail::RawFrame cut{std::as_bytes(std::span(yuyv)).first(10), kFourccYUYV, 4, 2, 8, {}};
    EXPECT_FALSE(detail::convert_frame(cut, VideoSampleFormat::NV12, nv12));

    // A grey 16 x 8 JPEG decodes to luma near its grey and neutral chroma.
    std::vector<unsigned char> rgb(16 * 8 * 3, 128);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    ASSERT_EQ(tjCompress2(tj, rgb.data(), 16, 0, 8, TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_422, 90, 0), 0);
    detail::RawFrame mj{std::as_bytes(std::span(jpeg, jpeg_size)), kFourccMJPG, 16, 8, 0, {}};
    std::vector<std::byte> out(detail::converted_size(VideoSampleFormat::NV12, 16, 8));
    ASSERT_TRUE(detail::convert_frame(mj, VideoSampleFormat::NV12, out));
    EXPECT_NEAR(int(std::uint8_t(out[0])), 128, 3);
    EXPECT_NEAR(int(std::uint8_t(out[16 * 8])), 128, 3);
    detail::RawFrame wrong{std::as_bytes(std::span(jpeg, jpeg_size)), kFourccMJPG, 32, 8, 0, {}};
    EXPECT_FALSE(detail::convert_frame(wrong, VideoSampleFormat::NV12, out));
    tjFree(jpeg);
    tjDestroy(tj);
}

namespace {
struct SyntheticCamera : ::testing::Test {
    SyntheticCamera() { ::setenv(kSyntheticCameraEnv, "1", 1); }
    ~SyntheticCamera() override { ::unsetenv(kSyntheticCameraEnv); }
};
} // namespace

TEST_F(SyntheticCamera, ListedOnlyWhenTurnedOn)
{
    const auto empty = std::filesystem::temp_directory_path() / "dravel-capture-no-devices";
    std::filesystem::create_directories(empty);
    auto list = list_camera_sources_in(empty.string());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->id(), kSyntheticCameraId);
    EXPECT_EQ((*list)[0]->kind(), SourceKind::camera());
    EXPECT_FALSE((*list)[0]->supported_configurations().empty());
    ::unsetenv(kSyntheticCameraEnv);
    list = list_camera_sources_in(empty.string());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST_F(SyntheticCamera, DeliversMovingNv12FramesAfterStartAndEndsWithItsOwner)
{
    auto source = std::make_shared<NativeCameraSource>(detail::synthetic_camera_source());
    auto samples = dravel_async::broadcast<CaptureSamplePacket>(8).first;
    auto errors = dravel_async::broadcast<CaptureErrorPacket>(8).first;
    auto rx = samples.subscribe();
    auto err_rx = errors.subscribe();
    dravel_shared_pool::ProducerPool pool({100, "capture-test"});
    auto capture = CameraCapture::create(CameraSpec{source, std::pair{1280, 720}, 30.0f}, kServicePreference, samples,
                                         errors, pool);
    ASSERT_TRUE(capture) << capture.error().detailed();
    EXPECT_EQ(capture->configuration().device, cfg(kFourccNV12, 1280, 720, 30));
    // Nothing before start.
    EXPECT_FALSE(capture_test::next(rx, std::chrono::milliseconds(200)));
    ASSERT_TRUE(capture->start());
    auto first = capture_test::next(rx);
    auto second = capture_test::next(rx);
    ASSERT_TRUE(first && second);
    const auto& a = static_cast<const CameraVideoSample&>(*std::get<0>(first->sample));
    const auto& b = static_cast<const CameraVideoSample&>(*std::get<0>(second->sample));
    EXPECT_EQ(first->source, source);
    EXPECT_EQ(a.format(), VideoSampleFormat::NV12);
    EXPECT_EQ(a.width(), 1280u);
    EXPECT_EQ(a.height(), 720u);
    EXPECT_EQ(a.data_shared()->planes.size(), 2u);
    EXPECT_GT(b.time().value, a.time().value);
    EXPECT_NE(std::memcmp(a.buffer().as_slice().data(), b.buffer().as_slice().data(), 1280 * 720), 0);
    const auto now = *dravel_time::Time::now();
    EXPECT_LT(now.value - b.time().value, 1'000'000'000);  // stamped on the one monotonic clock
    capture->stop();
    capture = dravel_error::fail("dropped");
    EXPECT_FALSE(capture_test::next(err_rx, std::chrono::milliseconds(100)));
}

TEST_F(SyntheticCamera, DroppedBeforeStartEndsItsThread)
{
    auto source = std::make_shared<NativeCameraSource>(detail::synthetic_camera_source());
    auto samples = dravel_async::broadcast<CaptureSamplePacket>(8).first;
    auto errors = dravel_async::broadcast<CaptureErrorPacket>(8).first;
    auto err_rx = errors.subscribe();
    auto capture = CameraCapture::create(CameraSpec{source, std::nullopt, std::nullopt}, {VideoSampleFormat::BGRA},
                                         samples, errors, dravel_shared_pool::ProducerPool({100, "capture-test"}));
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->configuration().output, VideoSampleFormat::BGRA);  // NV12 device, converted
    const auto t0 = std::chrono::steady_clock::now();
    capture = dravel_error::fail("dropped");  // joins the thread
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_FALSE(capture_test::next(err_rx, std::chrono::milliseconds(50)));
}

TEST(CameraCapture, RefusesOtherSources)
{
    NativeScreenSource::Window w{"5", "title", 5};
    auto screen = std::make_shared<NativeScreenSource>(w);
    auto samples = dravel_async::broadcast<CaptureSamplePacket>(8).first;
    auto errors = dravel_async::broadcast<CaptureErrorPacket>(8).first;
    auto capture = CameraCapture::create(CameraSpec{screen, std::nullopt, std::nullopt}, kServicePreference, samples,
                                         errors, dravel_shared_pool::ProducerPool({100, "capture-test"}));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().display(), "Failed to downcast source to NativeCameraSource");
    auto rgba_only = CameraCapture::create(
        CameraSpec{std::make_shared<NativeCameraSource>(detail::synthetic_camera_source()), std::nullopt, std::nullopt},
        {VideoSampleFormat::RGBA}, samples, errors, dravel_shared_pool::ProducerPool({100, "capture-test"}));
    ASSERT_FALSE(rgba_only);
    EXPECT_EQ(rgba_only.error().chain_text(),
              "Failed to create camera from source: Synthetic Camera: Failed to configure format for camera. This may "
              "be due to the camera not supporting the requested format: No compatible format found");
}

TEST(CameraSources, ANodeThatIsNoCameraIsSkipped)
{
    capture_test::x_server();  // installs the log capture
    const auto dir = std::filesystem::temp_directory_path() / "dravel-capture-fake-dev";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "video0") << "not a device";
    std::ofstream(dir / "videox") << "not a video node name";
    dravel_media_testing::LogCapture::instance().clear();
    auto list = list_camera_sources_in(dir.string());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    const auto errors = dravel_media_testing::LogCapture::instance().warnings();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Failed to create camera source: Failed to query"), std::string::npos) << errors[0];
    std::filesystem::remove_all(dir);
}
