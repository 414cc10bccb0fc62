#pragma once

// The "local_capture" service: opens the requested sources through one
// capture manager, forwards previews, readiness, status and errors to the
// main process, and records takes between StartRecording and StopRecording.

#include <dravel/service/generated/local_capture.hpp>
#include <dravel/service/generated/local_capture_main.hpp>
#include <dravel_error/error.hpp>

#include "service/types.hpp"

namespace dravel::service::services::local_capture {

struct LocalCaptureService {
    static constexpr std::string_view name = "local_capture";
    using Args = LocalCaptureArgs;
    using Main = LocalCaptureMainMessage;
    using Out = LocalCaptureServiceMessage;
    static dravel_error::Result<Args> read_args(const dravel_json::Value& value);
    static dravel_error::Result<Main> read_main(const dravel_json::Value& value);
    static dravel_error::Result<dravel_json::Value> write_out(const Out& message);
    static types::Awaitable<dravel_error::Result<void>> run(types::HandlerContext<LocalCaptureService> cx);
};

// The sample queues' capacities for a queue configuration and the number of
// microphones, cameras and screens (each counted as at least one).
struct QueueCapacities {
    std::size_t high = 0, normal = 0, low = 0;
    friend bool operator==(const QueueCapacities&, const QueueCapacities&) = default;
};
QueueCapacities queue_capacities(LocalCaptureQueueConfiguration configuration, std::size_t microphones,
                                 std::size_t cameras, std::size_t screens);

} // namespace dravel::service::services::local_capture
