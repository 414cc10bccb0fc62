#pragma once

// What the local capture service knows of a captured source and its samples.
// The capture layer's packets are turned into these at the service's edge.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <dravel_sample/sample.hpp>

namespace dravel::service::services::local_capture {

enum class SourceKind : std::uint8_t { Camera, Microphone, Screen };  // Screen: a display or a window

struct SourceRef {
    std::string id;
    SourceKind kind = SourceKind::Screen;
    friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

using CaptureSample = std::variant<dravel_sample::VideoSampleHandle, dravel_sample::AudioSampleHandle>;

using MonotonicClock = std::chrono::steady_clock;

// The latest frame of each screen source and when it arrived.
struct CachedFrame {
    dravel_sample::VideoSampleHandle frame;
    MonotonicClock::time_point arrived;
};
using CachedFrames = std::map<std::string, CachedFrame>;

} // namespace dravel::service::services::local_capture
