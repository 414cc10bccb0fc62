#pragma once

// What flows through the capture manager's five channels.

#include <memory>
#include <variant>

#include <dravel_async/broadcast.hpp>
#include <dravel_cursor_serde/event.hpp>
#include <dravel_sample/sample.hpp>

#include <dravel_capture/error.hpp>
#include <dravel_capture/source.hpp>

namespace dravel_capture {

// Video (index 0) or Audio (index 1).
using CaptureSample = std::variant<dravel_sample::VideoSampleHandle, dravel_sample::AudioSampleHandle>;

struct CaptureSamplePacket {
    CaptureSample sample;
    CaptureSourceHandle source;
};

struct CaptureErrorPacket {
    std::shared_ptr<const CaptureSessionError> error;
    // The source whose capture failed; every capture thread fills it.
    CaptureSourceHandle source;
};

// One cursor event with the screen source it happened over.
struct CursorCaptureEvent {
    CaptureSourceHandle source;
    dravel_cursor_serde::CursorEvent event;
};

using SampleSender = dravel_async::BroadcastSender<CaptureSamplePacket>;
using SampleReceiver = dravel_async::BroadcastReceiver<CaptureSamplePacket>;
using ErrorSender = dravel_async::BroadcastSender<CaptureErrorPacket>;
using ErrorReceiver = dravel_async::BroadcastReceiver<CaptureErrorPacket>;
using CursorEventSender = dravel_async::BroadcastSender<CursorCaptureEvent>;
using CursorEventReceiver = dravel_async::BroadcastReceiver<CursorCaptureEvent>;

// What a capture thread that ends in failure does: log `failure_text` and
// the error at `target`, then publish one error packet; when nobody listens,
// log `send_failure_text` + "channel closed".
void report_capture_failure(const char* target, const std::string& failure_text, const dravel_error::Error& error,
                            ErrorSender& errors, const CaptureSourceHandle& source,
                            const char* send_failure_text);

} // namespace dravel_capture
