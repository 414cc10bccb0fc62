#pragma once

// What can be recorded: the source interface every listed display, window,
// camera and microphone implements, and the small value types around it.
// Sources are immutable and shared between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravel_capture {

struct SourceKind {
    enum class Type : std::uint8_t { Camera = 0, Microphone = 1, Screen = 2 };
    Type type = Type::Screen;
    // Screen only: a single window rather than a whole display.
    bool is_window = false;

    static SourceKind camera() { return {Type::Camera, false}; }
    static SourceKind microphone() { return {Type::Microphone, false}; }
    static SourceKind screen(bool is_window) { return {Type::Screen, is_window}; }
    friend bool operator==(const SourceKind&, const SourceKind&) = default;
};

enum class SourceStatus : std::uint8_t { Connected = 0, Disconnected = 1 };

// A way a camera can run, as offered to the user.
struct SupportedSourceConfiguration {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float framerate = 0;
    friend bool operator==(const SupportedSourceConfiguration&, const SupportedSourceConfiguration&) = default;
};

// A crop rectangle in pixels of the captured source.
struct ScreenCaptureRegion {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // "ScreenCaptureRegion { x: 10, y: 20, width: 0, height: 300 }"
    std::string debug_text() const;
    friend bool operator==(const ScreenCaptureRegion&, const ScreenCaptureRegion&) = default;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Unique among all sources; the key of every comparison.
    virtual const std::string& id() const = 0;
    virtual const std::string& name() const = 0;
    virtual SourceKind kind() const = 0;
    // Cameras only; empty for screens and microphones.
    virtual std::vector<SupportedSourceConfiguration> supported_configurations() const { return {}; }
    virtual bool is_default() const { return false; }
};

using CaptureSourceHandle = std::shared_ptr<const CaptureSource>;

struct SourceEntry {
    CaptureSourceHandle source;
    SourceStatus status = SourceStatus::Connected;
    bool authorized = false;
};

// What services send about one source.
struct SourceMetadata {
    std::string id;
    std::string name;
    SourceKind kind;
    SourceStatus status = SourceStatus::Connected;
    bool authorized = false;
    std::vector<SupportedSourceConfiguration> supported_configurations;
    bool is_default = false;

    static SourceMetadata from_entry(const SourceEntry& entry);
    friend bool operator==(const SourceMetadata&, const SourceMetadata&) = default;
};

} // namespace dravel_capture
