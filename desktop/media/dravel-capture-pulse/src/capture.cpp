#include <cstring>
#include <mutex>
#include <optional>

#include <dravel_capture_pulse/microphone.hpp>
#include <dravel_log/log.hpp>

#include "pulse.hpp"

namespace dravel_capture_pulse {

namespace detail {

// What the owner and the capture thread share. The main loop pointer is set
// while the thread runs it, so `start` and `request_stop` can wake it.
struct SessionControl {
    std::mutex mutex;
    bool start = false;
    bool stop = false;
    bool ended = false;
    pa_mainloop* mainloop = nullptr;

    void wake()
    {
        if (mainloop) pa_mainloop_wakeup(mainloop);
    }
};

} // namespace detail

namespace {

constexpr const char* kTarget = "dravel_capture_pulse::microphone::session";
// Fragments of 10 ms: small enough for previews, large enough not to flood
// the sample queue.
constexpr std::uint32_t kFragmentMillis = 10;
// The carried-forward time is dropped for the measured one when it lies
// later than the measured bound by more than this (it was anchored on a late
// delivery)...
constexpr std::int64_t kLateAnchorNanos = 20'000'000;
// ...or earlier by more than this (time went by without data: the stream was
// suspended).
constexpr std::int64_t kSilentGapNanos = 1'000'000'000;

using detail::SessionControl;

struct Session {
    MicrophoneSource source;
    dravel_shared_pool::ProducerPool pool;
    SampleSink on_sample;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::optional<dravel_error::Error> failure;
    // Where the next fragment starts if no data was lost.
    std::optional<std::int64_t> next_time;
    pa_mainloop* mainloop = nullptr;

    void fail(dravel_error::Error e)
    {
        if (!failure) failure = std::move(e);
        pa_mainloop_quit(mainloop, 1);
    }
};

// The instant the first frame of a fragment was captured. The fragment and
// everything queued behind it were captured before now, so now minus what is
// queued is a bound that the capture instant never lies after; it lies before
// it by whatever the server took to deliver (the device's own latency, which
// servers report unreliably for virtual sources, and any stall of a loaded
// server). Consecutive fragments continue each other's time, so a late
// delivery does not move it; a bound earlier than the carried time shows that
// the time was anchored on a late delivery, and the earlier bound is taken.
std::int64_t capture_time(std::size_t queued_bytes, Session& s)
{
    auto now = dravel_time::Time::now();
    const std::int64_t queued = std::int64_t(queued_bytes / (std::size_t(s.channels) * 4)) * 1'000'000'000 / s.rate;
    const std::int64_t measured = (now ? now->value : 0) - queued;
    if (s.next_time) {
        const std::int64_t late = *s.next_time - measured;
        if (late <= kLateAnchorNanos && late >= -kSilentGapNanos) return *s.next_time;
        DRAVEL_DEBUG(kTarget, "Microphone time re-anchored by {} ms", double(-late) / 1e6);
    }
    return measured;
}

void on_read(pa_stream* stream, std::size_t, void* user)
{
    auto& s = *static_cast<Session*>(user);
    const std::size_t frame_bytes = std::size_t(s.channels) * 4;
    while (!s.failure && pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0) {
            s.fail(dravel_error::Error("Error getting buffer for microphone capture: " +
                                       std::string(pa_strerror(pa_context_errno(pa_stream_get_context(stream))))));
            return;
        }
        if (bytes == 0) return;
        if (!data) {
            // A hole: data was lost; the next fragment's time is measured anew.
            s.next_time.reset();
            pa_stream_drop(stream);
            continue;
        }
        const std::uint64_t frames = bytes / frame_bytes;
        const std::int64_t time = capture_time(pa_stream_readable_size(stream), s);
        if (frames > 0) {
            auto buffer = s.pool.allocate(frames * frame_bytes);
            if (!buffer) {
                pa_stream_drop(stream);
                s.fail(buffer.error().context("Failed to allocate shared buffer"));
                return;
            }
            std::memcpy(buffer->as_mut_slice().data(), data, frames * frame_bytes);
            auto sample = std::make_shared<const MicrophoneAudioSample>(
                std::move(*buffer), dravel_time::Time{time, dravel_time::Time::kNanosPerSecond}, frames, s.channels,
                s.rate);
            // Rounded up: the next block never starts before this one ends.
            s.next_time = time + std::int64_t((frames * 1'000'000'000ull + s.rate - 1) / s.rate);
            s.on_sample(std::move(sample));
        }
        pa_stream_drop(stream);
    }
}

dravel_error::Result<void> run_session(Session& s, bool default_processing, SessionControl& control)
{
    auto config = best_supported_config(s.source);
    if (!config) {
        return dravel_error::fail(
            config.error().context("Failed to get the best supported configuration for the microphone source"));
    }
    DRAVEL_INFO(kTarget, "Using config {} for microphone source {}", debug_text(*config), s.source.name);
    // The server applies no effect to a record stream unless a filter module
    // asks for one, so a raw stream needs nothing more here.
    (void)default_processing;
    s.channels = config->channels;
    s.rate = config->sample_rate;

    auto connection = detail::Connection::open("dravel-microphone");
    if (!connection) return dravel_error::fail(connection.error().context("Device not available"));
    s.mainloop = connection->mainloop();

    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, s.rate, static_cast<std::uint8_t>(s.channels)};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    std::unique_ptr<pa_stream, detail::StreamDeleter> stream(
        pa_stream_new(connection->context(), "microphone", &spec, &map));
    if (!stream) return dravel_error::fail("Stream configuration not supported: " + connection->last_error());
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentMillis * 1000, &spec));
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream.get(), s.source.id.c_str(), &attr, flags) < 0) {
        return dravel_error::fail("Device not available: " + connection->last_error());
    }
    for (;;) {
        const auto state = pa_stream_get_state(stream.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) return dravel_error::fail("Device not available: " + connection->last_error());
        if (pa_mainloop_iterate(s.mainloop, 1, nullptr) < 0) return dravel_error::fail("Device not available");
    }
    pa_stream_set_read_callback(stream.get(), &on_read, &s);

    {
        std::lock_guard lock(control.mutex);
        control.mainloop = s.mainloop;
    }
    bool started = false;
    for (;;) {
        {
            std::lock_guard lock(control.mutex);
            if (control.stop) {
                if (started) DRAVEL_DEBUG(kTarget, "Stopping microphone capture thread");
                control.mainloop = nullptr;
                return {};
            }
            if (control.start && !started) {
                started = true;
                pa_operation* op = pa_stream_cork(stream.get(), 0, nullptr, nullptr);
                if (!op) {
                    control.mainloop = nullptr;
                    return dravel_error::fail("Failed to start the audio client: " + connection->last_error());
                }
                pa_operation_unref(op);
            }
        }
        // Waits for the server or a wake-up from the owner; never polls.
        const int r = pa_mainloop_iterate(s.mainloop, 1, nullptr);
        if (s.failure || r < 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) {
            std::lock_guard lock(control.mutex);
            control.mainloop = nullptr;
            if (s.failure) return dravel_error::fail(*s.failure);
            return dravel_error::fail("Error getting next packet size for microphone capture: " +
                                      connection->last_error());
        }
    }
}

} // namespace

MicrophoneAudioSample::MicrophoneAudioSample(dravel_shared_pool::SharedBuffer buffer, dravel_time::Time time,
                                             std::uint64_t samples, std::uint32_t channels,
                                             std::uint32_t sample_rate)
    : buffer_(std::move(buffer)), time_(time), samples_(samples), channels_(channels), sample_rate_(sample_rate)
{
}

dravel_sample::AudioSampleChannelLayout MicrophoneAudioSample::channel_layout() const
{
    return channels_ == 1 ? dravel_sample::AudioSampleChannelLayout::mono()
                          : dravel_sample::AudioSampleChannelLayout::stereo();
}

std::span<const float> MicrophoneAudioSample::data_contents() const
{
    auto bytes = buffer_.as_slice();
    return {reinterpret_cast<const float*>(bytes.data()), bytes.size() / sizeof(float)};
}

MicrophoneCapture::MicrophoneCapture(MicrophoneSource source, std::shared_ptr<detail::SessionControl> control)
    : source_(std::move(source)), control_(std::move(control))
{
}

dravel_error::Result<std::unique_ptr<MicrophoneCapture>> MicrophoneCapture::create(
    MicrophoneSource source, bool default_processing, dravel_shared_pool::ProducerPool pool, SampleSink on_sample,
    ErrorSink on_error)
{
    auto control = std::make_shared<SessionControl>();
    std::unique_ptr<MicrophoneCapture> capture(new MicrophoneCapture(source, control));
    try {
        capture->thread_ = std::thread([source = std::move(source), default_processing, pool = std::move(pool),
                                        on_sample = std::move(on_sample), on_error = std::move(on_error),
                                        control]() mutable {
            const std::string name = ("microphone-session-" + source.name).substr(0, 15);
            pthread_setname_np(pthread_self(), name.c_str());
            Session session;
            session.source = std::move(source);
            session.pool = std::move(pool);
            session.on_sample = std::move(on_sample);
            auto result = run_session(session, default_processing, *control);
            {
                std::lock_guard lock(control->mutex);
                control->ended = true;
            }
            if (!result) {
                DRAVEL_ERROR(kTarget, "Error running microphone capture: {}", result.error().chain_text());
                on_error(std::move(result.error()));
            }
        });
    } catch (const std::system_error& e) {
        return dravel_error::fail(dravel_error::Error::from_error_code(e.code(), "Failed to spawn microphone thread"));
    }
    return capture;
}

MicrophoneCapture::~MicrophoneCapture()
{
    request_stop();
    if (thread_.joinable()) thread_.join();
}

dravel_error::Result<void> MicrophoneCapture::start()
{
    std::lock_guard lock(control_->mutex);
    if (control_->ended) return dravel_error::fail("sending on a closed channel");
    control_->start = true;
    control_->wake();
    return {};
}

void MicrophoneCapture::request_stop()
{
    std::lock_guard lock(control_->mutex);
    control_->stop = true;
    control_->wake();
}

} // namespace dravel_capture_pulse
