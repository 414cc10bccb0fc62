#include <dravel_capture/manager.hpp>

#include <bit>

#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_log/log.hpp>

namespace dravel_capture {

namespace {

// The capacity the broadcast channel of other systems keeps: the next power of two.
std::size_t channel_capacity(std::size_t requested) { return std::bit_ceil(std::max<std::size_t>(requested, 1)); }

template <class T>
dravel_async::BroadcastSender<T> make_channel(std::size_t capacity)
{
    auto channel = dravel_async::broadcast<T>(capacity);
    // Nobody listens until someone subscribes.
    return std::move(channel.first);
}

CaptureSessionError other(dravel_error::Error e) { return CaptureSessionError::other(std::move(e)); }

} // namespace

CaptureManager& CaptureManager::operator=(CaptureManager&& other) noexcept
{
    if (this != &other) {
        release();
        microphones_ = std::move(other.microphones_);
        cameras_ = std::move(other.cameras_);
        screens_ = std::move(other.screens_);
        cursor_ = std::move(other.cursor_);
        high_priority_ = std::move(other.high_priority_);
        normal_priority_ = std::move(other.normal_priority_);
        low_priority_ = std::move(other.low_priority_);
        extras_ = std::move(other.extras_);
        errors_ = std::move(other.errors_);
    }
    return *this;
}

CaptureManager::~CaptureManager() { release(); }

void CaptureManager::release()
{
    // Each microphone first hears its stop request, then goes.
    for (auto& m : microphones_)
        if (m) m->request_stop();
    microphones_.clear();
    cameras_.clear();
    screens_.clear();
    cursor_.reset();
    high_priority_.reset();
    normal_priority_.reset();
    low_priority_.reset();
    extras_.reset();
    errors_.reset();
}

CaptureResult<CaptureManager> CaptureManager::create(CaptureConfiguration configuration)
{
    CaptureManager m;
    m.high_priority_ = make_channel<CaptureSamplePacket>(channel_capacity(configuration.high_priority_capacity));
    m.normal_priority_ = make_channel<CaptureSamplePacket>(channel_capacity(configuration.normal_priority_capacity));
    m.low_priority_ = make_channel<CaptureSamplePacket>(channel_capacity(configuration.low_priority_capacity));
    m.extras_ = make_channel<CursorCaptureEvent>(channel_capacity(kExtrasCapacity));
    m.errors_ = make_channel<CaptureErrorPacket>(channel_capacity(kErrorCapacity));

    dravel_shared_pool::ProducerPoolOptions options;
    options.scope = "capture-" + std::string(dravel_execution_scope::name(dravel_execution_scope::current()));
    options.reuse_delay_ms = configuration.pool_reuse_delay_ms;
    dravel_shared_pool::ProducerPool pool(options);

    // A failure below leaves `m` to release what exists, in reverse order.
    if (!configuration.microphones.empty()) {
        auto backend = microphone_backend();
        for (auto& spec : configuration.microphones) {
            auto capture = backend->create_capture(MicrophoneCaptureParameters{spec, pool, *m.high_priority_, *m.errors_});
            if (!capture) return tl::unexpected(other(capture.error()));
            m.microphones_.push_back(std::move(*capture));
        }
    }
    for (const auto& spec : configuration.cameras) {
        auto capture = CameraCapture::create(spec, configuration.preferred_video_formats, *m.normal_priority_,
                                             *m.errors_, pool);
        if (!capture) return tl::unexpected(other(capture.error()));
        m.cameras_.push_back(std::move(*capture));
    }
    for (const auto& spec : configuration.screens) {
        ScreenCaptureParameters p{spec,
                                  configuration.preferred_video_formats,
                                  pool,
                                  *m.low_priority_,
                                  *m.errors_,
                                  configuration.enable_screen_capture_refresh};
        auto capture = ScreenCapture::create(std::move(p));
        if (!capture) return tl::unexpected(other(capture.error()));
        m.screens_.push_back(std::move(*capture));
    }
    std::vector<CursorScreenEntry> entries;
    for (const auto& spec : configuration.screens) entries.push_back(CursorScreenEntry{spec.source, spec.region});
    auto cursor = CursorCapture::create(std::move(entries), *m.extras_);
    if (!cursor) return tl::unexpected(other(cursor.error()));
    m.cursor_.emplace(std::move(*cursor));
    return m;
}

SampleReceiver CaptureManager::subscribe_queue_1() const { return high_priority_->subscribe(); }
SampleReceiver CaptureManager::subscribe_queue_2() const { return normal_priority_->subscribe(); }
SampleReceiver CaptureManager::subscribe_queue_3() const { return low_priority_->subscribe(); }
CursorEventReceiver CaptureManager::subscribe_events() const { return extras_->subscribe(); }
ErrorReceiver CaptureManager::subscribe_errors() const { return errors_->subscribe(); }

CaptureResult<void> CaptureManager::start()
{
    for (auto& m : microphones_)
        if (auto r = m->start(); !r) return tl::unexpected(other(r.error()));
    for (auto& c : cameras_)
        if (auto r = c.start(); !r) return tl::unexpected(other(r.error()));
    for (auto& s : screens_)
        if (auto r = s.start(); !r) return tl::unexpected(other(r.error()));
    if (cursor_)
        if (auto r = cursor_->start(); !r) return tl::unexpected(other(r.error()));
    return {};
}

CaptureResult<void> CaptureManager::stop()
{
    for (auto& m : microphones_) m->request_stop();
    for (auto& c : cameras_)
        if (auto r = c.stop(); !r) return tl::unexpected(other(r.error()));
    for (auto& s : screens_)
        if (auto r = s.stop(); !r) return tl::unexpected(other(r.error()));
    if (cursor_)
        if (auto r = cursor_->stop(); !r) return tl::unexpected(other(r.error()));
    return {};
}

} // namespace dravel_capture
