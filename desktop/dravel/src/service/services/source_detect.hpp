#pragma once

// The "source_detect" service: sends every capture source once at start,
// then each change list of the source manager, until it is told to stop.

#include <functional>
#include <vector>

#include <dravel/service/generated/source_detect.hpp>
#include <dravel_async/cancel.hpp>
#include <dravel_capture/sources.hpp>
#include <dravel_error/error.hpp>

#include "service/types.hpp"

namespace dravel::service::services::source_detect {

// The main process sends this service nothing: the type has no values.
struct SourceDetectMainMessage {};

// The JSON form of one registry entry.
SourceMetadata to_metadata(const dravel_capture::SourceEntry& entry);

using ManagerFactory = std::function<dravel_error::Result<dravel_capture::SourceManager>()>;
using Send = std::function<types::Awaitable<dravel_error::Result<void>>(SourceDetectServiceMessage)>;

// The handler's loop with its source manager and sender given.
types::Awaitable<dravel_error::Result<void>> run_detection(ManagerFactory make_manager, Send send,
                                                           dravel_async::CancellationToken token,
                                                           dravel_async::BlockingPool* pool = nullptr);

struct SourceDetectService {
    static constexpr std::string_view name = "source_detect";
    using Args = SourceDetectArgs;
    using Main = SourceDetectMainMessage;
    using Out = SourceDetectServiceMessage;
    static dravel_error::Result<Args> read_args(const dravel_json::Value& value);
    // Every value is refused: there is nothing to send this service.
    static dravel_error::Result<Main> read_main(const dravel_json::Value& value);
    static dravel_error::Result<dravel_json::Value> write_out(const Out& message);
    static types::Awaitable<dravel_error::Result<void>> run(types::HandlerContext<SourceDetectService> cx);
};

} // namespace dravel::service::services::source_detect
