#pragma once

// The capture manager: one per capture session. It makes one capture per
// requested camera, microphone and screen plus one cursor capture, and
// gathers what they produce into five broadcast channels: three sample
// queues by priority (microphones high, cameras normal, screens low), the
// extras channel of cursor events and the error channel. Sample bytes stay
// in the manager's shared-memory pool; the channels move shared references.
// Sends never wait: a subscriber that falls behind loses the oldest packets.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <dravel_sample/sample.hpp>

#include <dravel_capture/camera.hpp>
#include <dravel_capture/cursor.hpp>
#include <dravel_capture/error.hpp>
#include <dravel_capture/microphone.hpp>
#include <dravel_capture/packets.hpp>
#include <dravel_capture/screen.hpp>

namespace dravel_capture {

struct CaptureConfiguration {
    std::uint64_t pool_reuse_delay_ms = 500;
    std::vector<dravel_sample::VideoSampleFormat> preferred_video_formats{dravel_sample::VideoSampleFormat::BGRA};
    std::vector<CameraSpec> cameras;
    std::vector<MicrophoneSpec> microphones;
    std::vector<ScreenSpec> screens;
    // Each at least 1; rounded up to a power of two.
    std::size_t high_priority_capacity = 20;
    std::size_t normal_priority_capacity = 6;
    std::size_t low_priority_capacity = 4;
    bool enable_retained_native_video_samples = false;
    bool enable_screen_capture_refresh = true;
};

class CaptureManager {
public:
    static constexpr std::size_t kExtrasCapacity = 100;
    static constexpr std::size_t kErrorCapacity = 8;

    // Creates the channels, the pool ("capture-" + execution scope), then the
    // microphone, camera, screen and cursor captures, all waiting for start.
    // The first failure releases what was made and is returned as Other.
    static CaptureResult<CaptureManager> create(CaptureConfiguration configuration);

    CaptureManager(CaptureManager&&) noexcept = default;
    CaptureManager& operator=(CaptureManager&&) noexcept;
    // Releases the microphones, cameras, screens, the cursor capture, then the
    // senders; every capture thread ends.
    ~CaptureManager();

    SampleReceiver subscribe_queue_1() const;  // high priority: microphones
    SampleReceiver subscribe_queue_2() const;  // normal priority: cameras
    SampleReceiver subscribe_queue_3() const;  // low priority: screens
    CursorEventReceiver subscribe_events() const;
    ErrorReceiver subscribe_errors() const;

    // Microphones, cameras, screens, then the cursor; the first failure ends it.
    CaptureResult<void> start();
    // Same order; the first failure ends it.
    CaptureResult<void> stop();

private:
    CaptureManager() = default;
    void release();

    std::vector<std::unique_ptr<MicrophoneCapture>> microphones_;
    std::vector<CameraCapture> cameras_;
    std::vector<ScreenCapture> screens_;
    std::optional<CursorCapture> cursor_;
    std::optional<SampleSender> high_priority_;
    std::optional<SampleSender> normal_priority_;
    std::optional<SampleSender> low_priority_;
    std::optional<CursorEventSender> extras_;
    std::optional<ErrorSender> errors_;
};

} // namespace dravel_capture
