#include "service/services/local_capture/service.hpp"

#include <dravel_capture/camera.hpp>
#include <dravel_capture/manager.hpp>
#include <dravel_capture/microphone.hpp>
#include <dravel_capture/screen.hpp>
#include <dravel_capture/sources.hpp>
#include <dravel_execution_scope/execution_scope.hpp>
#include <dravel_json/codec.hpp>

#include "service/services/local_capture/loop.hpp"

namespace dravel::service::services::local_capture {

using dravel_error::Result;
using Message = LocalCaptureServiceMessage;

namespace {

constexpr const char* kTarget = "dravel::service::services::local_capture";

const types::ServiceRegistration<LocalCaptureService> registration;

SourceKind kind_of(const dravel_capture::SourceKind& kind)
{
    switch (kind.type) {
    case dravel_capture::SourceKind::Type::Camera:
        return SourceKind::Camera;
    case dravel_capture::SourceKind::Type::Microphone:
        return SourceKind::Microphone;
    case dravel_capture::SourceKind::Type::Screen:
        return SourceKind::Screen;
    }
    return SourceKind::Screen;
}

// The capture layer's items in the handler's terms.
struct Conv {
    std::pair<SourceRef, CaptureSample> sample(const dravel_capture::CaptureSamplePacket& p) const
    {
        return {SourceRef{p.source->id(), kind_of(p.source->kind())}, p.sample};
    }
    std::pair<std::string, dravel_cursor_serde::CursorEvent> cursor(const dravel_capture::CursorCaptureEvent& e) const
    {
        return {e.source ? e.source->id() : std::string(), e.event};
    }
    std::pair<std::optional<std::string>, LocalCaptureError> error(const dravel_capture::CaptureErrorPacket& p) const
    {
        std::optional<std::string> source;
        if (p.source) source = p.source->id();
        using K = dravel_capture::CaptureSessionError::Kind;
        const auto& e = *p.error;
        switch (e.kind()) {
        case K::Disconnected:
            return {source, LocalCaptureError{LocalCaptureError::Disconnected{}}};
        case K::SCKTimeout:
            return {source, LocalCaptureError{LocalCaptureError::MacSCKTimeout{}}};
        case K::SCKStreamError:
            return {source, LocalCaptureError{LocalCaptureError::MacSCKStreamError{e.code()}}};
        case K::AVSessionRuntimeError:
            return {source, LocalCaptureError{LocalCaptureError::MacAVSessionRuntimeError{e.code()}}};
        case K::AVSessionInterrupted:
            return {source, LocalCaptureError{LocalCaptureError::MacAVSessionInterrupted{e.code()}}};
        case K::Other:
            break;
        }
        // The outermost message only, without its causes.
        return {source, LocalCaptureError{LocalCaptureError::Other{e.error().display()}}};
    }
};

// Every source the source manager lists now (microphones, cameras, then
// displays and windows), each authorised as its permission check says: the
// one listing of the program, not a second one of the service's own.
Result<std::vector<dravel_capture::SourceEntry>> list_sources()
{
    dravel_capture::Sources registry;
    auto refreshed = dravel_capture::refresh_sources(registry, dravel_capture::SourceListers::system());
    if (!refreshed) return dravel_error::fail(refreshed.error());
    return registry.list();
}

std::string debug_sources(const std::vector<LocalCaptureSourceSpecRequest>& sources)
{
    std::string out;
    dravel_json::debug_text(out, sources);
    return out;
}

} // namespace

QueueCapacities queue_capacities(LocalCaptureQueueConfiguration configuration, std::size_t microphones,
                                 std::size_t cameras, std::size_t screens)
{
    microphones = std::max<std::size_t>(microphones, 1);
    cameras = std::max<std::size_t>(cameras, 1);
    screens = std::max<std::size_t>(screens, 1);
    switch (configuration) {
    case LocalCaptureQueueConfiguration::HighQuality:
        return {microphones * 20, cameras * 8, screens * 6};
    case LocalCaptureQueueConfiguration::Balanced:
        return {microphones * 15, cameras * 6, screens * 4};
    case LocalCaptureQueueConfiguration::LowMemory:
        return {microphones * 10, cameras * 3, screens * 2};
    }
    return {};
}

Result<LocalCaptureArgs> LocalCaptureService::read_args(const dravel_json::Value& value)
{
    auto args = dravel_json::from_value<LocalCaptureArgs>(value);
    if (!args) return dravel_error::fail(args.error());
    return *args;
}

Result<LocalCaptureMainMessage> LocalCaptureService::read_main(const dravel_json::Value& value)
{
    auto message = dravel_json::from_value<LocalCaptureMainMessage>(value);
    if (!message) return dravel_error::fail(message.error());
    return *message;
}

Result<dravel_json::Value> LocalCaptureService::write_out(const Out& message) { return dravel_json::to_value(message); }

types::Awaitable<Result<void>> LocalCaptureService::run(types::HandlerContext<LocalCaptureService> cx)
{
    DRAVEL_INFO(kTarget, "Initializing local capture handler for sources: {}", debug_sources(cx.args.sources));
    dravel_encode::load_libraries();
    auto listed = list_sources();
    if (!listed) co_return dravel_error::fail(listed.error());

    std::vector<SelectedSource> selected;
    std::vector<dravel_capture::CaptureSourceHandle> handles;
    for (const auto& request : cx.args.sources) {
        auto it = std::find_if(listed->begin(), listed->end(), [&](const dravel_capture::SourceEntry& e) {
            return e.status == dravel_capture::SourceStatus::Connected && e.source->id() == request.source;
        });
        if (it == listed->end()) {
            DRAVEL_ERROR(kTarget, "Source not found: {}", request.source);
            Message message{Message::ErrorPacket{request.source, LocalCaptureError{LocalCaptureError::SourceNotFound{}}}};
            auto sent = co_await cx.sender.send(std::move(message));
            if (!sent) co_return dravel_error::fail(sent.error());
            continue;
        }
        selected.push_back({SourceRef{it->source->id(), kind_of(it->source->kind())}, it->authorized, request.configuration});
        handles.push_back(it->source);
    }

    const bool sidekick = dravel_execution_scope::current() == dravel_execution_scope::ExecutionScope::Sidekick;
    dravel_capture::CaptureConfiguration configuration;
    std::vector<dravel_async::CancellationToken> overlays;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const auto& s = selected[i];
        if (!s.authorized) {
            DRAVEL_WARN(kTarget, "Source not authorized, skipping it: {}", s.source.id);
            continue;
        }
        switch (s.source.kind) {
        case SourceKind::Camera: {
            dravel_capture::CameraSpec camera_setup{handles[i], std::nullopt, std::nullopt};
            if (s.configuration) {
                if (auto* camera = std::get_if<LocalCaptureSourceConfiguration::Camera>(&s.configuration->value)) {
                    camera_setup.resolution = camera->resolution;
                    camera_setup.framerate = camera->framerate;
                }
            }
            configuration.cameras.push_back(std::move(camera_setup));
            break;
        }
        case SourceKind::Microphone:
            configuration.microphones.push_back({handles[i], false});
            break;
        case SourceKind::Screen: {
            dravel_capture::ScreenSpec screen_setup;
            screen_setup.source = handles[i];
            if (s.configuration) {
                if (auto* screen = std::get_if<LocalCaptureSourceConfiguration::Screen>(&s.configuration->value)) {
                    if (screen->region) {
                        screen_setup.region = dravel_capture::ScreenCaptureRegion{screen->region->x, screen->region->y,
                                                                          screen->region->width, screen->region->height};
                    }
                }
            }
            screen_setup.target_frame_rate = 60;
            screen_setup.capture_cursor = cx.args.preserve_original_cursor;
            screen_setup.modern_capture = !sidekick;
            screen_setup.legacy_capture = sidekick;
            configuration.screens.push_back(std::move(screen_setup));
            break;
        }
        }
    }
    const auto capacities = queue_capacities(cx.args.queue_configuration, configuration.microphones.size(),
                                             configuration.cameras.size(), configuration.screens.size());
    if (cx.args.show_screen_capture_overlay) {
        for (const auto& screen : configuration.screens) {
            if (screen.legacy_capture) {
                DRAVEL_INFO(kTarget, "Skipping screen overlay as legacy macOS capture is enabled");
            } else {
                overlays.emplace_back();
            }
        }
    }
    configuration.pool_reuse_delay_ms = 100;
    configuration.preferred_video_formats = {dravel_sample::VideoSampleFormat::NV12, dravel_sample::VideoSampleFormat::BGRA,
                                             dravel_sample::VideoSampleFormat::RGBA};
    configuration.high_priority_capacity = capacities.high;
    configuration.normal_priority_capacity = capacities.normal;
    configuration.low_priority_capacity = capacities.low;
    configuration.enable_retained_native_video_samples = cx.args.enable_retained_native_video_samples;
    configuration.enable_screen_capture_refresh = cx.args.enable_screen_capture_refresh;

    auto manager = dravel_capture::CaptureManager::create(std::move(configuration));
    if (!manager) {
        if (manager.error().kind() == dravel_capture::CaptureSessionError::Kind::SCKTimeout) {
            DRAVEL_ERROR(kTarget, "Failed to initialize capture due to SCK timeout, forwarding to main thread");
            Message message{Message::ErrorPacket{std::nullopt, LocalCaptureError{LocalCaptureError::MacSCKTimeout{}}}};
            auto sent = cx.client->service_channel().send(ipc::ClientFrame::make_payload(dravel_json::to_value(message)));
            if (!sent) co_return dravel_error::fail(sent.error());
            co_return dravel_error::fail("Failed to initialize capture due to SCK timeout");
        }
        co_return dravel_error::fail(manager.error().as_error());
    }

    auto executor = co_await boost::asio::this_coro::executor;
    auto errors = manager->subscribe_errors();
    auto loop_token = cx.token.child();
    LoopChannels channels;
    const auto capture_started_at = MonotonicClock::now();
    auto high = manager->subscribe_queue_1();
    auto normal = manager->subscribe_queue_2();
    auto low = manager->subscribe_queue_3();
    auto extras = manager->subscribe_events();

    Outbox outbox;
    auto service_channel = cx.client->service_channel();
    outbox.try_send = [service_channel](const Message& m) -> Result<bool> {
        return service_channel.send(ipc::ClientFrame::make_payload(dravel_json::to_value(m)));
    };
    auto sender = cx.sender;
    outbox.send_later = [sender, executor](Message m) {
        dravel_async::spawn_detached(executor, [](types::ServiceSender<LocalCaptureService> s, Message m) -> dravel_async::Awaitable<void> {
            auto sent = co_await s.send(std::move(m));
            if (!sent) DRAVEL_ERROR(kTarget, "Failed to send message to main thread: {}", sent.error().display());
        }(sender, std::move(m)));
    };
    record::SessionDeps deps;
    deps.encoder_factory = [](dravel_encode::EncoderOptions options) { return dravel_encode::create_encoder(std::move(options)); };
    auto updates_tx = channels.media_updates.first;
    deps.schedule_update = [updates_tx, executor](MediaUpdate update) {
        dravel_async::spawn_detached(executor, [](dravel_async::Sender<MediaUpdate> tx, MediaUpdate u) -> dravel_async::Awaitable<void> {
            auto sent = co_await dravel_async::send(tx, std::move(u));
            if (!sent) DRAVEL_ERROR("dravel::service::services::local_capture::record", "Failed to send media start time: channel closed");
        }(updates_tx, std::move(update)));
    };
    LocalCaptureHandler handler(cx.args, std::move(selected), std::move(outbox), std::move(deps), capture_started_at);

    DRAVEL_INFO(kTarget, "Starting capture...");
    auto started = manager->start();
    if (!started) co_return dravel_error::fail(started.error().as_error());

    auto result = co_await run_loop(handler, channels, high, normal, low, extras, errors, cx.receiver, loop_token, Conv{});
    for (auto& overlay : overlays) overlay.cancel();
    if (!result) co_return result;
    auto stopped = manager->stop();
    if (!stopped) co_return dravel_error::fail(stopped.error().as_error());
    co_return Result<void>{};
}

} // namespace dravel::service::services::local_capture
