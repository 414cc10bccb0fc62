#pragma once

// The local capture service's loop: one select over the cancellation token,
// the capture's five channels, the main process's messages, the request and
// media-updates channels and the two timers, handing each item to the
// handler. Written over the capture's channel types so that tests can drive
// it with channels of their own. Includes Boost.Asio: .cpp files only.

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <dravel_async/asio.hpp>
#include <dravel_async/broadcast.hpp>
#include <dravel_async/interval.hpp>
#include <dravel_log/log.hpp>

#include "service/services/local_capture/handler.hpp"

namespace dravel::service::services::local_capture {

inline constexpr std::size_t kRequestChannelCapacity = 1024;
inline constexpr std::size_t kMediaUpdatesCapacity = 1024;

// The loop's two internal channels; the handler's dependencies send into them.
struct LoopChannels {
    std::pair<dravel_async::Sender<RecordingRequest>, dravel_async::Receiver<RecordingRequest>> requests =
        dravel_async::mailbox<RecordingRequest>(kRequestChannelCapacity);
    std::pair<dravel_async::Sender<MediaUpdate>, dravel_async::Receiver<MediaUpdate>> media_updates =
        dravel_async::mailbox<MediaUpdate>(kMediaUpdatesCapacity);
};

// Conv turns the capture's items into the handler's terms:
//   std::pair<SourceRef, CaptureSample> sample(const SamplePacket&);
//   std::pair<std::string, dravel_cursor_serde::CursorEvent> cursor(const CursorPacket&);
//   std::pair<std::optional<std::string>, LocalCaptureError> error(const ErrorPacket&);
template <class SamplePacket, class CursorPacket, class ErrorPacket, class Conv>
dravel_async::Awaitable<dravel_error::Result<void>> run_loop_passes(
    LocalCaptureHandler& handler, LoopChannels& channels,
    dravel_async::BroadcastReceiver<SamplePacket>& high, dravel_async::BroadcastReceiver<SamplePacket>& normal,
    dravel_async::BroadcastReceiver<SamplePacket>& low, dravel_async::BroadcastReceiver<CursorPacket>& extras,
    dravel_async::BroadcastReceiver<ErrorPacket>& errors,
    dravel_async::Receiver<LocalCaptureMainMessage>& main, dravel_async::CancellationToken token, Conv conv,
    std::chrono::milliseconds status_period = std::chrono::seconds(1),
    std::chrono::milliseconds metrics_period = std::chrono::seconds(3))
{
    constexpr const char* kTarget = "dravel::service::services::local_capture";
    using dravel_error::Result;
    dravel_async::Interval status_timer(status_period);
    dravel_async::Interval metrics_timer(metrics_period);
    auto& requests_rx = channels.requests.second;
    auto& updates_rx = channels.media_updates.second;
    auto request_tx = channels.requests.first;
    const auto queue = [&request_tx](RecordingRequest r) -> Result<bool> {
        auto sent = request_tx.try_send(std::move(r));
        if (sent) return true;
        if (sent.error().is_full()) return false;
        return dravel_error::fail("Local capture request channel closed");
    };

    auto on_sample = [&](auto&& item, const char* queue_name) -> std::optional<Result<void>> {
        if (item) {
            ++handler.total_packets;
            auto packet = conv.sample(*item);
            auto r = handler.handle_sample_packet(packet.first, std::move(packet.second));
            if (!r) return r;
            return std::nullopt;
        }
        if (item.error().is_lagged()) {
            handler.lagged_packets += item.error().missed;
            ++handler.total_packets;
            DRAVEL_WARN(kTarget, "Lagged {} packets from {} capture", item.error().missed, queue_name);
            return std::nullopt;
        }
        return Result<void>{};  // closed: leave
    };

    for (;;) {
        auto next = co_await dravel_async::select(token, high, normal, low, extras, main, updates_rx, requests_rx,
                                                  errors, status_timer, metrics_timer);
        switch (next.index()) {
        case 0:
            DRAVEL_DEBUG(kTarget, "Local capture handler cancelled");
            co_return Result<void>{};
        case 1: {
            auto out = on_sample(std::get<1>(std::move(next)), "high-priority");
            if (out) {
                if (*out) DRAVEL_WARN(kTarget, "High-priority capture receiver closed");
                co_return std::move(*out);
            }
            break;
        }
        case 2: {
            auto out = on_sample(std::get<2>(std::move(next)), "normal-priority");
            if (out) {
                if (*out) DRAVEL_WARN(kTarget, "Normal-priority capture receiver closed");
                co_return std::move(*out);
            }
            break;
        }
        case 3: {
            auto out = on_sample(std::get<3>(std::move(next)), "low-priority");
            if (out) {
                if (*out) DRAVEL_WARN(kTarget, "Low-priority capture receiver closed");
                co_return std::move(*out);
            }
            break;
        }
        case 4: {
            auto item = std::get<4>(std::move(next));
            if (item) {
                // No structured bindings in coroutine bodies (a g++ 12 fault, see dravel-async).
                auto cursor = conv.cursor(*item);
                auto r = handler.handle_cursor_packet(cursor.first, cursor.second);
                if (!r) co_return r;
            } else if (item.error().is_lagged()) {
                DRAVEL_WARN(kTarget, "Lagged {} packets from extras capture", item.error().missed);
            } else {
                DRAVEL_WARN(kTarget, "Extras capture receiver closed");
                co_return Result<void>{};
            }
            break;
        }
        case 5: {
            auto message = std::get<5>(std::move(next));
            if (!message) {
                DRAVEL_WARN(kTarget, "Main thread closed");
                co_return Result<void>{};
            }
            auto r = handler.handle_main_message(std::move(*message), queue);
            if (!r) co_return r;
            break;
        }
        case 6: {
            auto update = std::get<6>(std::move(next));
            if (!update) {
                DRAVEL_WARN(kTarget, "Media updates channel closed");
                co_return Result<void>{};
            }
            auto r = handler.handle_media_update(std::move(*update));
            if (!r) co_return r;
            break;
        }
        case 7: {
            auto request = std::get<7>(std::move(next));
            if (!request) co_return Result<void>{};
            if (auto* stop = std::get_if<RecordingRequest::Stop>(&request->value)) {
                auto r = handler.stop_session(*stop);
                if (!r) co_return r;
                break;
            }
            auto& start = std::get<RecordingRequest::Start>(request->value);
            switch (handler.decide_start(start)) {
            case LocalCaptureHandler::StartDecision::Drop:
                break;
            case LocalCaptureHandler::StartDecision::Retry: {
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(10));
                co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                RecordingRequest again{std::move(start)};
                auto sent = co_await dravel_async::send(request_tx, std::move(again));
                if (!sent) co_return dravel_error::fail("Local capture request channel closed");
                break;
            }
            case LocalCaptureHandler::StartDecision::Start: {
                auto r = handler.start_session(start);
                if (!r) co_return r;
                break;
            }
            }
            break;
        }
        case 8: {
            auto item = std::get<8>(std::move(next));
            if (item) {
                auto failure = conv.error(*item);
                auto r = handler.handle_error_packet(failure.first, std::move(failure.second));
                if (!r) DRAVEL_ERROR(kTarget, "Failed to handle error: {}", r.error().display());
            } else if (item.error().is_lagged()) {
                DRAVEL_ERROR(kTarget, "Lagged {} error packets from capture preview", item.error().missed);
            } else {
                DRAVEL_WARN(kTarget, "Error channel closed");
                co_return Result<void>{};
            }
            break;
        }
        case 9: {
            auto r = handler.send_status_update();
            if (!r) co_return r;
            r = handler.check_packet_timeouts();
            if (!r) co_return r;
            break;
        }
        case 10:
            handler.log_metrics();
            break;
        }
    }
}

// The loop, then the end of a recording still running: whatever ended the
// loop (cancellation, a closed channel, a failure), what was recorded is
// finalized and its durations reported.
template <class SamplePacket, class CursorPacket, class ErrorPacket, class Conv>
dravel_async::Awaitable<dravel_error::Result<void>> run_loop(
    LocalCaptureHandler& handler, LoopChannels& channels,
    dravel_async::BroadcastReceiver<SamplePacket>& high, dravel_async::BroadcastReceiver<SamplePacket>& normal,
    dravel_async::BroadcastReceiver<SamplePacket>& low, dravel_async::BroadcastReceiver<CursorPacket>& extras,
    dravel_async::BroadcastReceiver<ErrorPacket>& errors,
    dravel_async::Receiver<LocalCaptureMainMessage>& main, dravel_async::CancellationToken token, Conv conv,
    std::chrono::milliseconds status_period = std::chrono::seconds(1),
    std::chrono::milliseconds metrics_period = std::chrono::seconds(3))
{
    auto result = co_await run_loop_passes(handler, channels, high, normal, low, extras, errors, main, token,
                                           std::move(conv), status_period, metrics_period);
    handler.finalize_on_exit();
    co_return result;
}

} // namespace dravel::service::services::local_capture
