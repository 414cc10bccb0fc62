#include <dravel_capture/cursor.hpp>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <dravel_log/log.hpp>

#include "x11/screen_internal.hpp"
#include "x11/x11.hpp"

namespace dravel_capture {

namespace {
constexpr const char* kTarget = "dravel_capture::capture::cursor";
using dravel_cursor_serde::CursorEvent;
using dravel_cursor_serde::CursorEventKind;
using dravel_cursor_serde::CursorKind;
using dravel_error::Error;
using dravel_error::Result;

// Truncated toward zero and saturated to int32; NaN gives 0.
std::int32_t saturate_i32(float v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}
} // namespace

std::optional<CursorEventKind> CursorEventBuilder::classify(const CursorPacket& packet, Clock::time_point now)
{
    if (packet.button_down) return CursorEventKind::ButtonDown;
    if (packet.button_up) return CursorEventKind::ButtonUp;
    if (!packet.moved) return std::nullopt;
    if (last_move_ && now - *last_move_ < kMoveInterval) return std::nullopt;
    last_move_ = now;
    return CursorEventKind::Move;
}

std::optional<CursorEventBuilder::Placed> CursorEventBuilder::place(const std::vector<CursorScreenEntry>& entries,
                                                                    const std::vector<std::optional<Area>>& areas,
                                                                    float px, float py)
{
    for (std::size_t i = 0; i < entries.size() && i < areas.size(); ++i) {
        if (!areas[i]) continue;
        std::int32_t ox = areas[i]->bounds.x;
        std::int32_t oy = areas[i]->bounds.y;
        float w = areas[i]->bounds.width;
        float h = areas[i]->bounds.height;
        if (const auto& r = entries[i].region) {
            if (r->width <= 0 || r->height <= 0) {
                DRAVEL_WARN(kTarget, "Invalid region for cursor capture: {}", r->debug_text());
                continue;
            }
            const float s = areas[i]->scale;
            ox = std::int32_t(std::int64_t(ox) + saturate_i32(float(r->x) / s));
            oy = std::int32_t(std::int64_t(oy) + saturate_i32(float(r->y) / s));
            w = float(r->width) / s;
            h = float(r->height) / s;
        }
        const float fx = float(ox), fy = float(oy);
        if (fx <= px && px <= fx + w && fy <= py && py <= fy + h) return Placed{i, px - fx, py - fy, w, h};
    }
    return std::nullopt;
}

CursorKind cursor_kind_for_name(std::string_view name)
{
    static const std::map<std::string_view, CursorKind> kNames = {
        {"left_ptr", CursorKind::Arrow},
        {"default", CursorKind::Arrow},
        {"arrow", CursorKind::Arrow},
        {"top_left_arrow", CursorKind::Arrow},
        {"xterm", CursorKind::IBeam},
        {"text", CursorKind::IBeam},
        {"ibeam", CursorKind::IBeam},
        {"vertical-text", CursorKind::IBeam},
        {"crosshair", CursorKind::Crosshair},
        {"cross", CursorKind::Crosshair},
        {"tcross", CursorKind::Crosshair},
        {"hand", CursorKind::PointingHand},
        {"hand1", CursorKind::PointingHand},
        {"hand2", CursorKind::PointingHand},
        {"pointer", CursorKind::PointingHand},
        {"pointing_hand", CursorKind::PointingHand},
        {"fleur", CursorKind::ResizeAll},
        {"move", CursorKind::ResizeAll},
        {"all-scroll", CursorKind::ResizeAll},
        {"size_all", CursorKind::ResizeAll},
        {"not-allowed", CursorKind::NotAllowed},
        {"no-drop", CursorKind::NotAllowed},
        {"crossed_circle", CursorKind::NotAllowed},
        {"forbidden", CursorKind::NotAllowed},
        {"circle", CursorKind::NotAllowed},
        {"watch", CursorKind::Wait},
        {"wait", CursorKind::Wait},
        {"left_ptr_watch", CursorKind::Progress},
        {"progress", CursorKind::Progress},
        {"half-busy", CursorKind::Progress},
        {"question_arrow", CursorKind::Help},
        {"help", CursorKind::Help},
        {"whats_this", CursorKind::Help},
        {"sb_h_double_arrow", CursorKind::ResizeEastWest},
        {"h_double_arrow", CursorKind::ResizeEastWest},
        {"ew-resize", CursorKind::ResizeEastWest},
        {"col-resize", CursorKind::ResizeEastWest},
        {"size_hor", CursorKind::ResizeEastWest},
        {"left_side", CursorKind::ResizeEastWest},
        {"right_side", CursorKind::ResizeEastWest},
        {"e-resize", CursorKind::ResizeEastWest},
        {"w-resize", CursorKind::ResizeEastWest},
        {"sb_v_double_arrow", CursorKind::ResizeNorthSouth},
        {"v_double_arrow", CursorKind::ResizeNorthSouth},
        {"ns-resize", CursorKind::ResizeNorthSouth},
        {"row-resize", CursorKind::ResizeNorthSouth},
        {"size_ver", CursorKind::ResizeNorthSouth},
        {"top_side", CursorKind::ResizeNorthSouth},
        {"bottom_side", CursorKind::ResizeNorthSouth},
        {"n-resize", CursorKind::ResizeNorthSouth},
        {"s-resize", CursorKind::ResizeNorthSouth},
        {"nwse-resize", CursorKind::ResizeNorthWestSouthEast},
        {"size_fdiag", CursorKind::ResizeNorthWestSouthEast},
        {"top_left_corner", CursorKind::ResizeNorthWestSouthEast},
        {"bottom_right_corner", CursorKind::ResizeNorthWestSouthEast},
        {"nw-resize", CursorKind::ResizeNorthWestSouthEast},
        {"se-resize", CursorKind::ResizeNorthWestSouthEast},
        {"nesw-resize", CursorKind::ResizeNorthEastSouthWest},
        {"size_bdiag", CursorKind::ResizeNorthEastSouthWest},
        {"top_right_corner", CursorKind::ResizeNorthEastSouthWest},
        {"bottom_left_corner", CursorKind::ResizeNorthEastSouthWest},
        {"ne-resize", CursorKind::ResizeNorthEastSouthWest},
        {"sw-resize", CursorKind::ResizeNorthEastSouthWest},
    };
    const auto it = kNames.find(name);
    return it == kNames.end() ? CursorKind::Arrow : it->second;
}

namespace detail {

struct CursorShared {
    std::mutex running_mutex;
    bool running = false;
    std::mutex start_mutex;
    std::condition_variable start_cv;
    bool start = false;
    bool released = false;
    int wake_fd = -1;

    ~CursorShared()
    {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
    bool is_running()
    {
        std::lock_guard lock(running_mutex);
        return running;
    }
};

} // namespace detail

namespace {

class CursorThread {
public:
    CursorThread(std::shared_ptr<detail::CursorShared> shared, std::vector<CursorScreenEntry> screens,
                 CursorEventSender sender)
        : shared_(std::move(shared)), screens_(std::move(screens)), sender_(std::move(sender))
    {
    }

    void run()
    {
        if (auto r = body(); !r) DRAVEL_ERROR(kTarget, "Cursor capture thread error: {}", r.error().chain_text());
    }

private:
    Result<void> body();
    void handle_raw(XIRawEvent* raw);
    // Emits a Move when the pointer stands elsewhere than at the last one.
    void check_position();
    // The event of one packet, unless the throttle drops it (false).
    bool emit(const CursorPacket& packet, std::optional<std::pair<int, int>> position);

    std::shared_ptr<detail::CursorShared> shared_;
    std::vector<CursorScreenEntry> screens_;
    CursorEventSender sender_;
    x11::DisplayPtr display_;
    CursorEventBuilder builder_;
    CursorKind cursor_ = CursorKind::Arrow;
    bool motion_seen_ = false;
    std::optional<std::pair<int, int>> last_position_;
    CursorEventBuilder::Clock::time_point last_check_{};
};

void CursorThread::handle_raw(XIRawEvent* raw)
{
    // Each physical packet comes once from its own device and again from its
    // master: keep the device's own.
    if (raw->deviceid != raw->sourceid) return;
    if (raw->evtype == XI_RawMotion) {
        motion_seen_ = true;
        return;
    }
    CursorPacket packet;
    if (raw->evtype == XI_RawButtonPress && (raw->detail == 1 || raw->detail == 3)) packet.button_down = true;
    if (raw->evtype == XI_RawButtonRelease && (raw->detail == 1 || raw->detail == 3)) packet.button_up = true;
    if (!packet.button_down && !packet.button_up) return;
    // A move not yet seen comes first, so a click lands where it happened.
    check_position();
    emit(packet, std::nullopt);
}

void CursorThread::check_position()
{
    ::Display* d = display_.get();
    ::Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return;
    if (last_position_ && last_position_->first == rx && last_position_->second == ry) return;
    CursorPacket packet;
    packet.moved = true;
    // A move the throttle drops is looked at again at the next check.
    if (emit(packet, std::pair{rx, ry})) last_position_ = std::pair{rx, ry};
}

bool CursorThread::emit(const CursorPacket& packet, std::optional<std::pair<int, int>> position)
{
    const auto kind = builder_.classify(packet, CursorEventBuilder::Clock::now());
    if (!kind) return false;

    ::Display* d = display_.get();
    float px = 0, py = 0;
    ::Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    bool got = true;
    if (position) {
        rx = position->first;
        ry = position->second;
    } else {
        got = XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    }
    auto time = dravel_time::Time::now();
    if (!time) {
        DRAVEL_ERROR(kTarget, "Failed to get time for cursor event");
        return true;
    }
    if (got) {
        px = float(rx);
        py = float(ry);
    } else {
        DRAVEL_WARN(kTarget, "Failed to get cursor position");
    }

    std::vector<std::optional<CursorEventBuilder::Area>> areas;
    areas.reserve(screens_.size());
    for (const auto& entry : screens_) {
        const auto* native = dynamic_cast<const NativeScreenSource*>(entry.source.get());
        if (!native) {
            areas.emplace_back();
            continue;
        }
        auto bounds = detail::bounds_on(d, *native);
        if (!bounds) {
            areas.emplace_back();
            continue;
        }
        float scale = 1.0f;
        if (const auto* disp = std::get_if<NativeScreenSource::Display>(&native->record())) scale = disp->scale_factor;
        areas.emplace_back(CursorEventBuilder::Area{*bounds, scale});
    }
    const auto placed = CursorEventBuilder::place(screens_, areas, px, py);
    if (!placed) return true;
    CursorEvent event{*time, placed->x, placed->y, placed->width, placed->height, cursor_, *kind};
    if (!sender_.send(CursorCaptureEvent{screens_[placed->entry].source, event}))
        DRAVEL_WARN(kTarget, "Failed to send cursor event: channel closed");
    return true;
}

Result<void> CursorThread::body()
{
    auto display = x11::open_display();
    if (!display) return dravel_error::fail(display.error());
    display_ = std::move(*display);
    ::Display* d = display_.get();
    int opcode = 0, event_base = 0, error_base = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base))
        return dravel_error::fail("The X server offers no input extension (XInput2)");
    // Raw events reach a root window without a grab from XInput 2.1 on.
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || (major == 2 && minor < 1))
        return dravel_error::fail("The X server's XInput is older than 2.1");
    int fixes_event = 0, fixes_error = 0;
    const bool fixes = XFixesQueryExtension(d, &fixes_event, &fixes_error);

    {
        std::unique_lock lock(shared_->start_mutex);
        shared_->start_cv.wait(lock, [&] { return shared_->start || shared_->released; });
        if (shared_->released) return {};
    }

    const ::Window root = DefaultRootWindow(d);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
    {
        x11::ErrorTrap trap(d);
        XISelectEvents(d, root, &mask, 1);
        if (const int e = trap.sync(); e != 0)
            return dravel_error::fail(Error(x11::error_text(d, e)).context("Failed to register for raw pointer input"));
    }
    if (fixes) {
        XFixesSelectCursorInput(d, root, XFixesDisplayCursorNotifyMask);
        if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
            cursor_ = image->name ? cursor_kind_for_name(image->name) : CursorKind::Arrow;
            XFree(image);
        }
    }
    XFlush(d);
    // Where the pointer stands at start is no move.
    {
        ::Window root_ret = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        if (XQueryPointer(d, root, &root_ret, &child, &rx, &ry, &wx, &wy, &buttons)) last_position_ = std::pair{rx, ry};
        last_check_ = CursorEventBuilder::Clock::now();
    }

    while (shared_->is_running()) {
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (fixes && ev.type == fixes_event + XFixesCursorNotify) {
                const auto* notify = reinterpret_cast<XFixesCursorNotifyEvent*>(&ev);
                cursor_ = CursorKind::Arrow;
                if (notify->cursor_name != None) {
                    if (char* name = XGetAtomName(d, notify->cursor_name)) {
                        cursor_ = cursor_kind_for_name(name);
                        XFree(name);
                    }
                }
                continue;
            }
            if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(d, &ev.xcookie)) {
                handle_raw(static_cast<XIRawEvent*>(ev.xcookie.data));
                XFreeEventData(d, &ev.xcookie);
            }
        }
        // Raw motion says the pointer moved; warps (and devices that send no
        // raw motion) are seen by looking at the pointer every 30 ms.
        const auto now = CursorEventBuilder::Clock::now();
        if (motion_seen_ || now - last_check_ >= CursorEventBuilder::kMoveInterval) {
            motion_seen_ = false;
            last_check_ = now;
            check_position();
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {shared_->wake_fd, POLLIN, 0}};
        if (!XPending(d)) ::poll(fds, 2, 30);
        if (fds[1].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] auto n = ::read(shared_->wake_fd, &v, sizeof v);
        }
    }
    return {};
}

} // namespace

Result<CursorCapture> CursorCapture::create(std::vector<CursorScreenEntry> screens, CursorEventSender sender)
{
    auto shared = std::make_shared<detail::CursorShared>();
    shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake_fd < 0) return dravel_error::fail(Error::from_errno(errno, "Failed to create the wake-up event"));
    auto worker = std::make_shared<CursorThread>(shared, std::move(screens), std::move(sender));
    CursorCapture capture;
    capture.shared_ = shared;
    try {
        capture.thread_ = std::thread([worker] {
            pthread_setname_np(pthread_self(), "cursor-capture");
            worker->run();
        });
    } catch (const std::system_error&) {
        return dravel_error::fail("Failed to spawn cursor capture thread");
    }
    return capture;
}

CursorCapture::CursorCapture(CursorCapture&&) noexcept = default;

CursorCapture& CursorCapture::operator=(CursorCapture&& other) noexcept
{
    if (this != &other) {
        this->~CursorCapture();
        new (this) CursorCapture(std::move(other));
    }
    return *this;
}

CursorCapture::~CursorCapture()
{
    if (shared_) {
        (void)stop();
        {
            std::lock_guard lock(shared_->start_mutex);
            shared_->released = true;
        }
        shared_->start_cv.notify_all();
        shared_->wake();
    }
    if (thread_.joinable()) thread_.join();
}

Result<void> CursorCapture::start()
{
    std::lock_guard running(shared_->running_mutex);
    shared_->running = true;
    {
        std::lock_guard start(shared_->start_mutex);
        shared_->start = true;
    }
    shared_->start_cv.notify_one();
    return {};
}

Result<void> CursorCapture::stop()
{
    {
        std::lock_guard lock(shared_->running_mutex);
        shared_->running = false;
    }
    shared_->wake();
    return {};
}

} // namespace dravel_capture
