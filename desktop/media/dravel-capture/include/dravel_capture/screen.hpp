#pragma once

// Displays and windows on the X server named by $DISPLAY: their listing, and
// the screen capture of one of them into pooled BGRA frames.
//
// A display is one active RandR output (id: the output's XID in decimal); a
// window is a client of the window manager (_NET_CLIENT_LIST) or, without a
// window manager, a mapped top-level window that has a name (id: its XID in
// decimal). X11 types stay out of this header.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

#include <dravel_capture/packets.hpp>
#include <dravel_capture/source.hpp>

namespace dravel_capture {

struct ScreenSourceBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const ScreenSourceBounds&, const ScreenSourceBounds&) = default;
};

// The concrete record behind a display or window source.
class NativeScreenSource final : public CaptureSource {
public:
    struct Display {
        std::string id;    // RandR output XID, decimal
        std::string name;  // the output's name, or "Display"
        std::uint64_t output = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t refresh_rate = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        float scale_factor = 1.0f;
        bool is_primary = false;
    };
    struct Window {
        std::string id;  // XID, decimal
        std::string title;
        std::uint64_t window = 0;
    };
    using Record = std::variant<Display, Window>;

    explicit NativeScreenSource(Record record) : record_(std::move(record)) {}

    const std::string& id() const override;
    const std::string& name() const override;
    SourceKind kind() const override { return SourceKind::screen(is_window()); }

    bool is_window() const { return std::holds_alternative<Window>(record_); }
    const Record& record() const { return record_; }
    Record& record_mut() { return record_; }

    // A display: its origin and its size divided by its scale factor. A window:
    // its outer rectangle in root coordinates, asked of the X server now.
    dravel_error::Result<ScreenSourceBounds> bounds() const;

private:
    Record record_;
};

// "Display"
std::string default_display_name();

// Every display, then every window; an error when the X server cannot be
// reached or refuses a query (no partial list).
dravel_error::Result<std::vector<CaptureSourceHandle>> list_screen_sources();

// The record behind a screen source; "Failed to downcast source to
// NativeScreenSource" for any other source.
dravel_error::Result<NativeScreenSource> native_screen_source(const CaptureSourceHandle& source);

// ---- capture -----------------------------------------------------------------

struct ScreenSpec {
    CaptureSourceHandle source;
    std::optional<ScreenCaptureRegion> region;
    std::uint32_t target_frame_rate = 60;
    bool capture_cursor = false;
    bool modern_capture = true;
    bool legacy_capture = false;
};

struct ScreenCaptureParameters {
    ScreenSpec spec;
    std::vector<dravel_sample::VideoSampleFormat> preferred_video_formats;
    dravel_shared_pool::ProducerPool pool;
    SampleSender sample_sender;
    ErrorSender error_sender;
    bool enable_screen_capture_refresh = true;
};

// The rectangle of a source that a region asks for: the region clipped to
// the source's size. Sides <= 0, or nothing left after clipping, are refused.
struct CropBox {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const CropBox&, const CropBox&) = default;
};
dravel_error::Result<CropBox> crop_box(std::uint32_t source_width, std::uint32_t source_height,
                                       const std::optional<ScreenCaptureRegion>& region);

namespace detail {
struct ScreenCaptureShared;
}

// One display or window captured on a thread of its own ("screen-capture-" +
// name). It delivers frames only between start and stop; each accepted
// frame becomes a pooled BGRA sample on the low-priority queue. The thread
// ends with its owner (or earlier when the source goes away or fails).
class ScreenCapture {
public:
    // Blocks up to 1 s while the thread connects to the X server and sets up.
    static dravel_error::Result<ScreenCapture> create(ScreenCaptureParameters parameters);

    ScreenCapture(ScreenCapture&&) noexcept;
    ScreenCapture& operator=(ScreenCapture&&) noexcept;
    ~ScreenCapture();

    // Honoured once; later starts are ignored. An error once the thread ended.
    dravel_error::Result<void> start();
    // Ends the capture once it was started; ignored before.
    dravel_error::Result<void> stop();

private:
    ScreenCapture() = default;
    void release();
    std::shared_ptr<detail::ScreenCaptureShared> shared_;
    std::thread thread_;
};

} // namespace dravel_capture
