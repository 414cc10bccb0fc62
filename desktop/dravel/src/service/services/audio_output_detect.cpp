#include "service/services/audio_output_detect.hpp"

#include <dravel_async/asio.hpp>
#include <dravel_async/interval.hpp>
#include <dravel_capture_pulse/output.hpp>
#include <dravel_json/codec.hpp>
#include <dravel_log/log.hpp>

namespace dravel::service::services::audio_output_detect {

using dravel_error::Result;

namespace {

constexpr const char* kTarget = "dravel::service::services::audio_output_detect";

const types::ServiceRegistration<AudioOutputDetectService> registration;

} // namespace

Result<std::vector<AudioOutputDevice>> list_output_devices()
{
    auto devices = dravel_capture_pulse::list_output_devices();
    if (!devices) {
        const std::string text = "Failed to enumerate output devices: " + devices.error().display();
        DRAVEL_ERROR(kTarget, "{}", text);
        return dravel_error::fail(devices.error().context(text));
    }
    std::string default_name = "<none>";
    for (const auto& d : *devices) {
        if (d.is_default) default_name = d.name;
    }
    DRAVEL_DEBUG(kTarget, "Default output device: {}", default_name);
    std::vector<AudioOutputDevice> out;
    out.reserve(devices->size());
    for (auto& d : *devices) out.push_back(AudioOutputDevice{d.name, d.name, d.is_default});
    return out;
}

types::Awaitable<Result<void>> run_detection(Lister list, Send send,
                                             dravel_async::Receiver<AudioOutputDetectMainMessage> receiver,
                                             dravel_async::CancellationToken token, std::chrono::milliseconds period)
{
    DRAVEL_INFO(kTarget, "Initializing audio output device detection...");
    DRAVEL_INFO(kTarget, "Loading connected output devices...");
    auto first = list();
    if (!first) co_return dravel_error::fail(first.error());
    std::vector<AudioOutputDevice> last_sent = *first;
    {
        AudioOutputDetectServiceMessage message{AudioOutputDetectServiceMessage::OutputDevicesUpdated{std::move(*first)}};
        auto sent = co_await send(std::move(message));
        if (!sent) co_return dravel_error::fail(sent.error());
    }

    dravel_async::Interval rescan_timer(period);
    for (;;) {
        auto next = co_await dravel_async::select(token, rescan_timer, receiver);
        if (next.index() == 0) {
            DRAVEL_DEBUG(kTarget, "Audio output detect handler cancelled");
            co_return Result<void>{};
        }
        if (next.index() == 1) {
            DRAVEL_DEBUG(kTarget, "Periodic rescan of output devices");
        } else {
            if (!std::get<2>(next)) {
                DRAVEL_DEBUG(kTarget, "Audio output detect message channel closed");
                co_return Result<void>{};
            }
            DRAVEL_INFO(kTarget, "Explicit rescan of output devices requested");
        }
        auto devices = list();
        if (!devices) {
            DRAVEL_ERROR(kTarget, "Failed to rescan output devices: {}", devices.error().display());
            continue;
        }
        if (*devices == last_sent) continue;
        last_sent = *devices;
        AudioOutputDetectServiceMessage message{AudioOutputDetectServiceMessage::OutputDevicesUpdated{std::move(*devices)}};
        auto sent = co_await send(std::move(message));
        if (!sent) co_return dravel_error::fail(sent.error());
    }
}

Result<AudioOutputDetectArgs> AudioOutputDetectService::read_args(const dravel_json::Value& value)
{
    auto args = dravel_json::from_value<AudioOutputDetectArgs>(value);
    if (!args) return dravel_error::fail(args.error());
    return *args;
}

Result<AudioOutputDetectMainMessage> AudioOutputDetectService::read_main(const dravel_json::Value& value)
{
    auto message = dravel_json::from_value<AudioOutputDetectMainMessage>(value);
    if (!message) return dravel_error::fail(message.error());
    return *message;
}

Result<dravel_json::Value> AudioOutputDetectService::write_out(const Out& message)
{
    return dravel_json::to_value(message);
}

types::Awaitable<Result<void>> AudioOutputDetectService::run(types::HandlerContext<AudioOutputDetectService> cx)
{
    auto sender = cx.sender;
    Send send = [sender](AudioOutputDetectServiceMessage m) { return sender.send(std::move(m)); };
    co_return co_await run_detection(&list_output_devices, std::move(send), std::move(cx.receiver), cx.token);
}

} // namespace dravel::service::services::audio_output_detect
