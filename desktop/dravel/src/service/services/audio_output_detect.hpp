#pragma once

// The "audio_output_detect" service: sends the list of audio output devices
// once at start, then again whenever a rescan (every 10 s, or on
// RequestRescan) finds a different list.

#include <chrono>
#include <functional>
#include <vector>

#include <dravel/service/generated/audio_output_detect.hpp>
#include <dravel_async/cancel.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_error/error.hpp>

#include "service/types.hpp"

namespace dravel::service::services::audio_output_detect {

// The output devices as the sound server lists them; fails with
// "Failed to enumerate output devices: " and the server's error.
dravel_error::Result<std::vector<AudioOutputDevice>> list_output_devices();

using Lister = std::function<dravel_error::Result<std::vector<AudioOutputDevice>>()>;
using Send = std::function<types::Awaitable<dravel_error::Result<void>>(AudioOutputDetectServiceMessage)>;

// The handler's loop with its device layer and its sender given; ends with
// success on cancellation or when the message channel closes.
types::Awaitable<dravel_error::Result<void>> run_detection(Lister list, Send send,
                                                           dravel_async::Receiver<AudioOutputDetectMainMessage> receiver,
                                                           dravel_async::CancellationToken token,
                                                           std::chrono::milliseconds period = std::chrono::seconds(10));

struct AudioOutputDetectService {
    static constexpr std::string_view name = "audio_output_detect";
    using Args = AudioOutputDetectArgs;
    using Main = AudioOutputDetectMainMessage;
    using Out = AudioOutputDetectServiceMessage;
    static dravel_error::Result<Args> read_args(const dravel_json::Value& value);
    static dravel_error::Result<Main> read_main(const dravel_json::Value& value);
    static dravel_error::Result<dravel_json::Value> write_out(const Out& message);
    static types::Awaitable<dravel_error::Result<void>> run(types::HandlerContext<AudioOutputDetectService> cx);
};

} // namespace dravel::service::services::audio_output_detect
