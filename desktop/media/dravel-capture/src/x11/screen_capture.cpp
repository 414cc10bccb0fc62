#include <dravel_capture/screen.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <xcb/shm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <dravel_capture/samples.hpp>
#include <dravel_log/log.hpp>

#include "x11/screen_internal.hpp"
#include "x11/x11.hpp"

namespace dravel_capture {

namespace {
constexpr const char* kTarget = "dravel_capture::capture::screen::session";
constexpr const char* kRefresherTarget = "dravel_capture::capture::screen::refresher";
using Clock = std::chrono::steady_clock;
using dravel_error::Error;
using dravel_error::Result;
} // namespace

std::optional<detail::RefreshSchedule::Due> detail::RefreshSchedule::take_due(Clock::time_point now)
{
    if (last_refresh_ && now - *last_refresh_ < kRepeat) return std::nullopt;
    Due due;
    if (last_active_) {
        const auto age = now - *last_active_;
        if (age <= kRepeat) return std::nullopt;
        due.elapsed = std::chrono::duration<float>(age).count();
        due.warn = age > kQuiet && !warned_;
    } else {
        due.warn = !warned_;
    }
    warned_ = warned_ || due.warn;
    last_refresh_ = now;
    return due;
}

Clock::time_point detail::RefreshSchedule::next_check() const
{
    auto at = Clock::time_point::min();
    if (last_refresh_) at = std::max(at, *last_refresh_ + kRepeat);
    // A picture exactly kRepeat old is still fresh.
    if (last_active_) at = std::max(at, *last_active_ + kRepeat + Clock::duration(1));
    return at;
}

Clock::duration detail::FramePacer::min_interval(std::uint32_t target_frame_rate)
{
    // Frames may come up to 15 % faster than the target before they are thinned.
    const double seconds = 1.0 / (double(std::max<std::uint32_t>(1, target_frame_rate)) * 1.15);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Result<CropBox> crop_box(std::uint32_t source_width, std::uint32_t source_height,
                         const std::optional<ScreenCaptureRegion>& region)
{
    if (source_width == 0 || source_height == 0) return dravel_error::fail("The screen source has no area");
    if (!region) return CropBox{0, 0, source_width, source_height};
    const auto& r = *region;
    if (r.width <= 0 || r.height <= 0)
        return dravel_error::fail("Invalid capture region: " + r.debug_text());
    // 64-bit edges: x + width cannot overflow.
    const std::int64_t left = std::max<std::int64_t>(r.x, 0);
    const std::int64_t top = std::max<std::int64_t>(r.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(r.x) + r.width, source_width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(r.y) + r.height, source_height);
    if (right <= left || bottom <= top)
        return dravel_error::fail("Capture region lies outside the source: " + r.debug_text());
    return CropBox{std::int32_t(left), std::int32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top)};
}

namespace detail {

struct ScreenCaptureShared {
    std::mutex mutex;
    std::condition_variable cv;
    // Written by the owner, read by the thread.
    bool start_requested = false;
    bool stop_requested = false;
    bool released = false;
    // Written by the thread.
    bool ready = false;
    bool ended = false;
    int wake_fd = -1;

    ~ScreenCaptureShared()
    {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
};

} // namespace detail

namespace {

struct ShmImage {
    ::Display* display = nullptr;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;

    ~ShmImage()
    {
        if (attached) XShmDetach(display, &info);
        if (image) XDestroyImage(image);
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    }
};

// Draws the pointer image (premultiplied ARGB from XFixes) onto a BGRA frame
// whose top-left corner lies at (origin_x, origin_y) of the root window.
void draw_cursor(::Display* d, std::byte* frame, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
                 std::int64_t origin_x, std::int64_t origin_y, bool rgba)
{
    XFixesCursorImage* c = XFixesGetCursorImage(d);
    if (!c) return;
    const std::int64_t left = std::int64_t(c->x) - c->xhot - origin_x;
    const std::int64_t top = std::int64_t(c->y) - c->yhot - origin_y;
    for (int cy = 0; cy < c->height; ++cy) {
        const std::int64_t fy = top + cy;
        if (fy < 0 || fy >= height) continue;
        for (int cx = 0; cx < c->width; ++cx) {
            const std::int64_t fx = left + cx;
            if (fx < 0 || fx >= width) continue;
            const auto argb = static_cast<std::uint32_t>(c->pixels[std::size_t(cy) * c->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            auto* px = reinterpret_cast<std::uint8_t*>(frame + std::size_t(fy) * stride + std::size_t(fx) * 4);
            const std::uint32_t src[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};  // b, g, r
            for (int k = 0; k < 3; ++k) {
                const int idx = rgba ? 2 - k : k;
                px[idx] = std::uint8_t(std::min<std::uint32_t>(255, src[k] + px[idx] * (255 - a) / 255));
            }
        }
    }
    XFree(c);
}

class ScreenThread {
public:
    ScreenThread(std::shared_ptr<detail::ScreenCaptureShared> shared, NativeScreenSource record,
                 ScreenCaptureParameters p, dravel_sample::VideoSampleFormat format)
        : shared_(std::move(shared)), record_(std::move(record)), p_(std::move(p)), format_(format)
    {
    }

    void run()
    {
        auto outcome = body();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->ended = true;
        }
        shared_->cv.notify_all();
        if (!outcome) {
            report_capture_failure(kTarget, "Error capturing screen " + record_.name() + ": ", outcome.error(),
                                   p_.error_sender, p_.spec.source, "Failed to send error packet: ");
        }
    }

private:
    Result<void> set_up();
    Result<void> body();
    // One frame read and published; false ends the capture (with `failure`).
    // `repeat`: a still picture taken again, not a change.
    bool capture_frame(Clock::time_point now, bool repeat);
    // Reads the crop box into the pool buffer: straight from the server when
    // it can map the buffer, else through the private segment and one copy.
    bool read_into(dravel_shared_pool::SharedBuffer& buffer);
    std::uint32_t segment_for(const dravel_shared_pool::SharedBuffer& buffer);
    void log_stats(Clock::time_point now);

    std::shared_ptr<detail::ScreenCaptureShared> shared_;
    NativeScreenSource record_;
    ScreenCaptureParameters p_;
    dravel_sample::VideoSampleFormat format_;

    // Everything below is touched only by the capture thread.
    x11::DisplayPtr display_;
    ::Drawable drawable_ = 0;
    std::int64_t origin_x_ = 0, origin_y_ = 0;  // of the crop box in the drawable
    std::int64_t root_x_ = 0, root_y_ = 0;      // of the crop box on the root window
    CropBox box_;
    ShmImage shm_;
    bool composited_ = false;
    ::Damage damage_ = 0;
    int damage_event_ = 0;
    bool damaged_ = true;
    bool closed_ = false;
    std::optional<Error> failure_;
    detail::RefreshSchedule refresh_;
    Clock::time_point stats_started_at_ = Clock::now();
    std::int32_t total_frames_ = 0;
    std::int32_t skipped_frames_ = 0;
    bool grab_warned_ = false;
    xcb_connection_t* xcb_ = nullptr;
    bool attach_fd_ = false;
    std::map<std::string, std::uint32_t> segments_;
};

Result<void> ScreenThread::set_up()
{
    auto display = x11::open_display();
    if (!display) return dravel_error::fail(display.error());
    display_ = std::move(*display);
    ::Display* d = display_.get();
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps))
        return dravel_error::fail("The X server offers no shared-memory images (MIT-SHM)");

    std::uint32_t source_width = 0, source_height = 0;
    ::Visual* visual = DefaultVisual(d, DefaultScreen(d));
    int depth = DefaultDepth(d, DefaultScreen(d));
    if (const auto* disp = std::get_if<NativeScreenSource::Display>(&record_.record())) {
        drawable_ = DefaultRootWindow(d);
        source_width = disp->width;
        source_height = disp->height;
        root_x_ = disp->x;
        root_y_ = disp->y;
    } else {
        const auto w = ::Window(std::get<NativeScreenSource::Window>(record_.record()).window);
        x11::ErrorTrap trap(d);
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs) || trap.sync() != 0)
            return dravel_error::fail("The window to capture is gone");
        int event_base = 0, error_base = 0;
        if (XCompositeQueryExtension(d, &event_base, &error_base)) {
            // Keeps the window's own contents readable while other windows cover it.
            XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
            composited_ = trap.sync() == 0;
        }
        XSelectInput(d, w, StructureNotifyMask);
        drawable_ = w;
        source_width = std::uint32_t(attrs.width);
        source_height = std::uint32_t(attrs.height);
        visual = attrs.visual;
        depth = attrs.depth;
        ::Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
        root_x_ = rx;
        root_y_ = ry;
        if (trap.sync() != 0) return dravel_error::fail("The window to capture is gone");
    }
    auto box = crop_box(source_width, source_height, p_.spec.region);
    if (!box) return dravel_error::fail(box.error());
    box_ = *box;
    // root_x_/root_y_ hold the source's origin on the root window here.
    const bool root = drawable_ == DefaultRootWindow(d);
    origin_x_ = (root ? root_x_ : 0) + box_.x;
    origin_y_ = (root ? root_y_ : 0) + box_.y;
    root_x_ += box_.x;
    root_y_ += box_.y;

    shm_.display = d;
    shm_.image = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &shm_.info, box_.width, box_.height);
    if (!shm_.image) return dravel_error::fail("Failed to create the shared-memory image");
    if (shm_.image->bits_per_pixel != 32)
        return dravel_error::fail("Unsupported screen pixel layout: " + std::to_string(shm_.image->bits_per_pixel) +
                                  " bits per pixel");
    const std::uint64_t bytes = std::uint64_t(shm_.image->bytes_per_line) * std::uint64_t(box_.height);
    shm_.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.info.shmid < 0) return dravel_error::fail(Error::from_errno(errno, "Failed to create the image segment"));
    shm_.info.shmaddr = shm_.image->data = static_cast<char*>(shmat(shm_.info.shmid, nullptr, 0));
    if (shm_.info.shmaddr == reinterpret_cast<char*>(-1)) {
        const int e = errno;
        shmctl(shm_.info.shmid, IPC_RMID, nullptr);
        return dravel_error::fail(Error::from_errno(e, "Failed to map the image segment"));
    }
    shm_.info.readOnly = False;
    {
        x11::ErrorTrap trap(d);
        shm_.attached = XShmAttach(d, &shm_.info) && trap.sync() == 0;
    }
    // The segment goes with the last attachment, even if this process dies.
    shmctl(shm_.info.shmid, IPC_RMID, nullptr);
    if (!shm_.attached) return dravel_error::fail("The X server cannot attach the image segment");

    // MIT-SHM 1.2 takes a descriptor: the server then writes each frame
    // straight into the pool's buffer.
    xcb_ = XGetXCBConnection(d);
    if (auto* version = xcb_shm_query_version_reply(xcb_, xcb_shm_query_version(xcb_), nullptr)) {
        attach_fd_ = version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
        std::free(version);
    }
    DRAVEL_INFO(kTarget, "Screen capture {}: {}x{} frames {}", record_.name(), box_.width, box_.height,
                attach_fd_ ? "written by the X server into shared buffers" : "copied into shared buffers");

    int damage_error = 0;
    if (XDamageQueryExtension(d, &damage_event_, &damage_error)) {
        damage_ = XDamageCreate(d, drawable_, XDamageReportNonEmpty);
    }
    return {};
}

// The pool buffer as a segment the X server writes into; 0 when the server
// cannot take it (then frames take the copy road).
std::uint32_t ScreenThread::segment_for(const dravel_shared_pool::SharedBuffer& buffer)
{
    const std::string& id = buffer.shared_ref().buffer_id();
    if (const auto it = segments_.find(id); it != segments_.end()) return it->second;
    // Buffers the pool let go of leave their segments behind: keep a bounded set.
    if (segments_.size() >= 64) {
        for (const auto& [_, seg] : segments_) xcb_shm_detach(xcb_, seg);
        segments_.clear();
    }
    const std::string name = "/" + dravel_shared_pool::SharedMemory::mapping_name(id);
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    const std::uint32_t seg = xcb_generate_id(xcb_);
    // The connection sends the descriptor and closes it.
    xcb_generic_error_t* error = xcb_request_check(xcb_, xcb_shm_attach_fd_checked(xcb_, seg, fd, 0));
    if (error) {
        std::free(error);
        return 0;
    }
    segments_.emplace(id, seg);
    return seg;
}

bool ScreenThread::read_into(dravel_shared_pool::SharedBuffer& buffer)
{
    ::Display* d = display_.get();
    if (attach_fd_) {
        if (const std::uint32_t seg = segment_for(buffer)) {
            xcb_generic_error_t* error = nullptr;
            // The pool's objects hold a 4-byte header before the data.
            auto* reply = xcb_shm_get_image_reply(
                xcb_,
                xcb_shm_get_image(xcb_, std::uint32_t(drawable_), std::int16_t(origin_x_), std::int16_t(origin_y_),
                                  std::uint16_t(box_.width), std::uint16_t(box_.height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 4),
                &error);
            const bool ok = reply && !error;
            if (error) {
                if (!grab_warned_)
                    DRAVEL_WARN(kTarget, "Failed to read screen {}: {}", record_.name(),
                                x11::error_text(d, error->error_code));
                grab_warned_ = true;
            }
            std::free(reply);
            std::free(error);
            return ok;
        }
        // A server that cannot map the pool's buffers: copy from now on.
        attach_fd_ = false;
    }
    x11::ErrorTrap trap(d);
    const bool ok = XShmGetImage(d, drawable_, shm_.image, int(origin_x_), int(origin_y_), AllPlanes);
    if (const int e = trap.sync(); e != 0 || !ok) {
        if (!grab_warned_) DRAVEL_WARN(kTarget, "Failed to read screen {}: {}", record_.name(), x11::error_text(d, e));
        grab_warned_ = true;
        return false;
    }
    std::memcpy(buffer.as_mut_slice().data(), shm_.image->data, buffer.as_slice().size());
    return true;
}

bool ScreenThread::capture_frame(Clock::time_point now, bool repeat)
{
    ::Display* d = display_.get();
    ++total_frames_;
    auto time = dravel_time::Time::now();
    if (!time) {
        DRAVEL_WARN(kTarget, "Failed to calculate frame time from delay from start instant: {}", time.error().display());
        ++skipped_frames_;
        return true;
    }
    const std::uint32_t stride = std::uint32_t(shm_.image->bytes_per_line);
    const std::uint64_t size = std::uint64_t(stride) * box_.height;
    auto buffer = p_.pool.allocate(size);
    if (!buffer) {
        DRAVEL_ERROR(kTarget, "Error creating sample: {}", buffer.error().chain_text());
        failure_ = Error("Error capturing screen " + record_.name());
        return false;
    }
    // The damage is cleared before the read: a change the read misses then
    // reports itself again. Cleared after it, a change made between the read
    // and the clearing would reach no frame until the screen changed again.
    if (damage_) XDamageSubtract(d, damage_, None, None);
    // A window that shrank below the capture box, or is being unmapped, cannot
    // be read: the frame is skipped and its buffer goes back to the pool.
    if (!read_into(*buffer)) {
        ++skipped_frames_;
        return true;
    }
    grab_warned_ = false;
    damaged_ = false;
    if (!repeat) refresh_.mark_active(now);

    auto out = buffer->as_mut_slice();
    if (format_ == dravel_sample::VideoSampleFormat::RGBA) {
        auto* o = reinterpret_cast<std::uint32_t*>(out.data());
        for (std::size_t i = 0, n = size / 4; i < n; ++i) {
            const std::uint32_t v = o[i];
            o[i] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
        }
    }
    if (p_.spec.capture_cursor)
        draw_cursor(d, out.data(), stride, box_.width, box_.height, root_x_, root_y_,
                    format_ == dravel_sample::VideoSampleFormat::RGBA);

    auto sample = std::make_shared<const ScreenVideoSample>(std::move(*buffer), *time, box_.width, box_.height, stride,
                                                            format_);
    CaptureSamplePacket packet{CaptureSample(std::in_place_index<0>, std::move(sample)), p_.spec.source};
    if (!p_.sample_sender.send(std::move(packet))) {
        DRAVEL_ERROR(kTarget, "Error sending sample");
        failure_ = Error("Error capturing screen " + record_.name());
        return false;
    }
    return true;
}

void ScreenThread::log_stats(Clock::time_point now)
{
    const double secs = std::chrono::duration<double>(now - stats_started_at_).count();
    if (secs < 2.0) return;
    DRAVEL_INFO(kTarget,
                "Screen capture stats: source={}, total_frames={}, skipped_frames={}, capture_rate={:.2f} fps, "
                "target_fps={}",
                record_.name(), total_frames_, skipped_frames_, total_frames_ / secs, p_.spec.target_frame_rate);
    total_frames_ = 0;
    skipped_frames_ = 0;
    stats_started_at_ = now;
}

Result<void> ScreenThread::body()
{
    auto set = set_up();
    {
        std::lock_guard lock(shared_->mutex);
        if (set) shared_->ready = true;
        // The creator gave up waiting: nobody will own this capture.
        if (set && shared_->released) return dravel_error::fail("Failed to send thread ID: the creator has gone");
    }
    shared_->cv.notify_all();
    if (!set) return set;
    ::Display* d = display_.get();

    // Without damage reports the picture is read at the target rate.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(1, p_.spec.target_frame_rate));
    detail::FramePacer pacer = damage_ ? detail::FramePacer(p_.spec.target_frame_rate) : detail::FramePacer(period);
    bool started = false;
    for (;;) {
        // Control first: a release ends the thread whatever its state.
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->released) break;
            if (!started && shared_->start_requested) {
                started = true;
                damaged_ = true;  // the first frame comes at once
            }
            if (started && shared_->stop_requested) break;
        }
        // X events: damage, and the window going away.
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (damage_ && ev.type == damage_event_ + XDamageNotify) damaged_ = true;
            if (ev.type == DestroyNotify || ev.type == UnmapNotify) closed_ = true;
        }
        if (closed_) break;

        std::optional<Clock::time_point> wake_at;
        if (started) {
            if (!damage_) damaged_ = true;
            auto now = Clock::now();
            const bool allowed = pacer.read_at(now) <= now;
            bool repeat = false;
            if (allowed && !damaged_ && p_.enable_screen_capture_refresh) {
                if (auto due = refresh_.take_due(now)) {
                    if (due->warn) {
                        DRAVEL_WARN(kRefresherTarget,
                                    "Detected screen stream inactivity for source {} (elapsed {}s), refreshing...",
                                    record_.id(), due->elapsed);
                    } else {
                        DRAVEL_DEBUG(kRefresherTarget, "Repeating the still picture of source {} (elapsed {}s)",
                                     record_.id(), due->elapsed);
                    }
                    repeat = true;
                }
            }
            if (allowed && (damaged_ || repeat)) {
                pacer.mark_read(now);
                if (!capture_frame(now, repeat)) break;
                log_stats(now);
                now = Clock::now();
            }
            // A change not read yet (it came too soon, or while the picture
            // was read, or its read failed) waits its turn.
            if (damaged_) {
                wake_at = pacer.read_at(now);
            } else if (p_.enable_screen_capture_refresh) {
                wake_at = std::max(refresh_.next_check(), pacer.read_at(now));
            }
        }

        timespec timeout{};
        timespec* wait = nullptr;  // none: until an event or a wake-up
        if (wake_at) {
            const auto ns = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wake_at - Clock::now()).count());
            timeout.tv_sec = time_t(ns / 1'000'000'000);
            timeout.tv_nsec = long(ns % 1'000'000'000);
            wait = &timeout;
        }
        if (XPending(d)) {
            timeout = {};
            wait = &timeout;
        }
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {shared_->wake_fd, POLLIN, 0}};
        ::ppoll(fds, 2, wait, nullptr);
        if (fds[1].revents & POLLIN) {
            std::uint64_t v = 0;
            [[maybe_unused]] auto n = ::read(shared_->wake_fd, &v, sizeof v);
        }
    }

    DRAVEL_DEBUG(kTarget, "Releasing resources for screen capture {}", record_.name());
    {
        // A window that went away took its damage object and redirection along.
        x11::ErrorTrap trap(d);
        if (damage_) XDamageDestroy(d, damage_);
        if (composited_) XCompositeUnredirectWindow(d, drawable_, CompositeRedirectAutomatic);
        for (const auto& [_, seg] : segments_) xcb_shm_detach(xcb_, seg);
        segments_.clear();
        trap.sync();
    }
    DRAVEL_DEBUG(kTarget, "Screen capture {} stopped", record_.name());
    if (failure_) return dravel_error::fail(*failure_);
    return {};
}

} // namespace

Result<ScreenCapture> ScreenCapture::create(ScreenCaptureParameters parameters)
{
    auto record = native_screen_source(parameters.spec.source);
    if (!record) return dravel_error::fail(record.error());
    std::optional<dravel_sample::VideoSampleFormat> format;
    for (auto f : parameters.preferred_video_formats) {
        if (f == dravel_sample::VideoSampleFormat::BGRA || f == dravel_sample::VideoSampleFormat::RGBA) {
            format = f;
            break;
        }
    }
    if (!format) return dravel_error::fail("No supported color format found for screen capture");
    if (parameters.spec.target_frame_rate == 0) return dravel_error::fail("The target frame rate must be at least 1");

    auto shared = std::make_shared<detail::ScreenCaptureShared>();
    shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake_fd < 0) return dravel_error::fail(Error::from_errno(errno, "Failed to create the wake-up event"));

    const std::string name = record->name();
    auto worker = std::make_shared<ScreenThread>(shared, std::move(*record), std::move(parameters), *format);
    ScreenCapture capture;
    capture.shared_ = shared;
    try {
        capture.thread_ = std::thread([worker, name] {
            const std::string thread_name = ("screen-capture-" + name).substr(0, 15);
            pthread_setname_np(pthread_self(), thread_name.c_str());
            worker->run();
        });
    } catch (const std::system_error& e) {
        capture.shared_.reset();
        return dravel_error::fail(Error::from_error_code(e.code(), "Failed to spawn the screen capture thread"));
    }
    std::unique_lock lock(shared->mutex);
    const bool ready =
        shared->cv.wait_for(lock, std::chrono::seconds(1), [&] { return shared->ready || shared->ended; }) &&
        shared->ready;
    if (!ready) {
        // A thread that is only slow ends on its own once it notices.
        shared->released = true;
        lock.unlock();
        shared->wake();
        capture.thread_.detach();
        capture.shared_.reset();
        return dravel_error::fail("Failed to receive thread ID");
    }
    return capture;
}

ScreenCapture::ScreenCapture(ScreenCapture&& other) noexcept = default;

ScreenCapture& ScreenCapture::operator=(ScreenCapture&& other) noexcept
{
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ScreenCapture::~ScreenCapture() { release(); }

void ScreenCapture::release()
{
    if (shared_) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->released = true;
        }
        shared_->wake();
    }
    if (thread_.joinable()) thread_.join();
    shared_.reset();
}

Result<void> ScreenCapture::start()
{
    if (!shared_) return dravel_error::fail("The screen capture has been released");
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended)
            return dravel_error::fail(Error("the capture thread has ended")
                                          .context("Failed to post start capture message to the capture session thread"));
        shared_->start_requested = true;
    }
    shared_->wake();
    return {};
}

Result<void> ScreenCapture::stop()
{
    if (!shared_) return {};
    {
        std::lock_guard lock(shared_->mutex);
        // A capture that already ended has nothing left to stop.
        if (shared_->ended) return {};
        // Honoured only after a start; a stop before it is forgotten.
        if (!shared_->start_requested) return {};
        shared_->stop_requested = true;
    }
    shared_->wake();
    return {};
}

} // namespace dravel_capture
