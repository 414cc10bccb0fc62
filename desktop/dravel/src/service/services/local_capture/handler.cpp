#include "service/services/local_capture/handler.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <dravel_json/codec.hpp>
#include <dravel_log/log.hpp>

namespace dravel::service::services::local_capture {

using dravel_error::Error;
using dravel_error::Result;
using Message = LocalCaptureServiceMessage;

namespace {

constexpr const char* kTarget = "dravel::service::services::local_capture";
constexpr auto kStartRetryWindow = std::chrono::seconds(5);
constexpr auto kStatusLogInterval = std::chrono::seconds(3);
constexpr auto kReadyTimeout = std::chrono::seconds(3);
constexpr auto kInitializationTimeout = std::chrono::seconds(10);

double seconds_between(MonotonicClock::time_point from, MonotonicClock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

std::chrono::milliseconds preview_interval(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Camera:
        return std::chrono::milliseconds(33);
    case SourceKind::Screen:
        return std::chrono::milliseconds(66);
    case SourceKind::Microphone:
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(0);
}

LocalCaptureHandler::LocalCaptureHandler(LocalCaptureArgs args, std::vector<SelectedSource> selected, Outbox outbox,
                                         record::SessionDeps session_deps, MonotonicClock::time_point capture_started_at)
    : args_(std::move(args)),
      selected_(std::move(selected)),
      outbox_(std::move(outbox)),
      session_deps_(std::move(session_deps)),
      capture_started_at_(capture_started_at)
{
    // Only the sources actually captured can become ready: one that was not
    // found or not authorised would hold the status at Initializing forever.
    for (const auto& s : selected_) {
        if (s.authorized) awaited_.insert(s.source.id);
    }
}

Result<bool> LocalCaptureHandler::offer(const Message& message) { return outbox_.try_send(message); }

Result<void> LocalCaptureHandler::handle_sample_packet(const SourceRef& source, CaptureSample sample)
{
    const std::string& id = source.id;
    if (!all_sources_ready_) {
        if (ready_sources_.insert(id).second) {
            auto sent = offer(Message{Message::SourceReady{id}});
            if (!sent) return dravel_error::fail(sent.error());
            if (!*sent) DRAVEL_ERROR(kTarget, "Failed to send source ready message to main thread");
        }
        if (std::includes(ready_sources_.begin(), ready_sources_.end(), awaited_.begin(), awaited_.end())) {
            DRAVEL_INFO(kTarget, "All sources are ready!");
            all_sources_ready_ = true;
            auto status = send_status_update();
            if (!status) return status;
        }
    }
    const auto arrived = now();
    last_packet_times_[id] = arrived;

    if (auto* audio = std::get_if<dravel_sample::AudioSampleHandle>(&sample)) {
        auto sent = offer(Message{Message::PreviewAudioPacket{id, dravel_sample::AudioSamplePacket::from_sample(**audio)}});
        if (!sent) return dravel_error::fail(sent.error());
        if (session_) return session_->push_audio_sample(id, std::move(*audio));
        return {};
    }
    auto& video = std::get<dravel_sample::VideoSampleHandle>(sample);
    const auto interval = preview_interval(source.kind);
    auto last = last_preview_times_.find(id);
    const bool throttled =
        last != last_preview_times_.end() &&
        std::chrono::duration_cast<std::chrono::milliseconds>(arrived - last->second) < interval;
    if (!throttled) {
        last_preview_times_[id] = arrived;
        auto sent = offer(Message{Message::PreviewVideoPacket{id, dravel_sample::VideoSamplePacket::from_sample(*video)}});
        if (!sent) return dravel_error::fail(sent.error());
    }
    if (session_) {
        auto pushed = session_->push_video_sample(id, video);
        if (!pushed) return pushed;
    }
    if (source.kind == SourceKind::Screen) cached_frames_[id] = CachedFrame{std::move(video), arrived};
    return {};
}

Result<void> LocalCaptureHandler::handle_cursor_packet(const std::string& source_id, dravel_cursor_serde::CursorEvent event)
{
    if (session_) return session_->push_cursor_event(source_id, event);
    return {};
}

Result<void> LocalCaptureHandler::handle_main_message(LocalCaptureMainMessage message,
                                                      const std::function<Result<bool>(RecordingRequest)>& queue)
{
    auto enqueue = [&](RecordingRequest request, const char* full_text) -> Result<bool> {
        auto queued = queue(std::move(request));
        if (!queued) return dravel_error::fail("Local capture request channel closed");
        if (!*queued) DRAVEL_ERROR(kTarget, "{}", full_text);
        return *queued;
    };
    if (auto* start = std::get_if<LocalCaptureMainMessage::StartRecording>(&message.value)) {
        RecordingRequest::Start request{std::move(start->value.sources), std::move(start->value.options), now(),
                                        next_start_number++};
        auto queued = enqueue(RecordingRequest{std::move(request)},
                              "Local capture request channel is full, skipping start recording request");
        if (!queued) return dravel_error::fail(queued.error());
        return {};
    }
    if (std::holds_alternative<LocalCaptureMainMessage::StopRecording>(message.value)) {
        auto queued = enqueue(RecordingRequest{RecordingRequest::Stop{next_start_number - 1}},
                              "Local capture request channel is full, skipping stop recording request");
        if (!queued) return dravel_error::fail(queued.error());
        // The recording ends now, not when the loop gets to the request:
        // what is captured in between is not part of it.
        if (*queued && session_) session_->mark_stop();
        return {};
    }
    if (std::holds_alternative<LocalCaptureMainMessage::PauseRecording>(message.value)) {
        if (!session_) {
            DRAVEL_WARN(kTarget, "Requested to pause recording, but no recording session is active");
        } else {
            session_->pause();
        }
        return send_status_update();
    }
    if (!session_) {
        DRAVEL_WARN(kTarget, "Requested to resume recording, but no recording session is active");
    } else {
        session_->resume();
    }
    return send_status_update();
}

Result<void> LocalCaptureHandler::handle_media_update(MediaUpdate update)
{
    if (!session_) {
        DRAVEL_WARN(kTarget, "Media updates received, but no recording session is active");
        return {};
    }
    Message message{Message::MediaUpdates{session_->context(), {std::move(update)}}};
    auto sent = offer(message);
    if (!sent) return dravel_error::fail(sent.error());
    if (!*sent) {
        DRAVEL_ERROR(kTarget, "Failed to send media updates to main thread, trying to reschedule it asynchronously");
        outbox_.send_later(std::move(message));
    }
    return {};
}

Result<void> LocalCaptureHandler::send_status_update()
{
    LocalCaptureStatus status;
    if (!session_) {
        status = all_sources_ready_ ? LocalCaptureStatus{LocalCaptureStatus::Ready{}} : LocalCaptureStatus{LocalCaptureStatus::Initializing{}};
    } else if (session_->paused()) {
        status = LocalCaptureStatus{LocalCaptureStatus::Paused{session_->recording_time()}};
    } else {
        status = LocalCaptureStatus{LocalCaptureStatus::Recording{session_->recording_time()}};
    }
    auto sent = offer(Message{Message::StatusUpdate{status}});
    if (!sent) return dravel_error::fail(sent.error());
    if (!*sent) DRAVEL_WARN(kTarget, "Failed to send local capture status update to main thread");

    const auto at = now();
    if (last_status_log_ && at - *last_status_log_ <= kStatusLogInterval) return {};
    const double percentage = total_packets == 0 ? 0.0 : double(lagged_packets) / double(total_packets) * 100.0;
    DRAVEL_INFO(kTarget, "Local capture status: {}, lagged packets: {:.2f}% (lagged: {}, total: {})",
                dravel_json::debug_string(status), percentage, lagged_packets, total_packets);
    last_status_log_ = at;
    return {};
}

Result<void> LocalCaptureHandler::check_packet_timeouts()
{
    const auto at = now();
    for (const auto& selected : selected_) {
        // A screen sends frames only when its picture changes.
        if (selected.source.kind == SourceKind::Screen) continue;
        const std::string& id = selected.source.id;
        std::optional<Message> report;
        auto last = last_packet_times_.find(id);
        if (last != last_packet_times_.end()) {
            if (at - last->second > kReadyTimeout) {
                DRAVEL_ERROR(kTarget, "ready source {} did not send any packet for {} seconds", id,
                             float(seconds_between(last->second, at)));
                report = Message{Message::ErrorPacket{id, LocalCaptureError{LocalCaptureError::ReadySourcePacketTimeout{}}}};
            }
        } else if (at - capture_started_at_ > kInitializationTimeout) {
            DRAVEL_ERROR(kTarget, "initializing source {} did not send any packet for {} seconds", id,
                         float(seconds_between(capture_started_at_, at)));
            report = Message{Message::ErrorPacket{id, LocalCaptureError{LocalCaptureError::InitializationSourceTimeout{}}}};
        }
        if (report) {
            auto sent = offer(*report);
            if (!sent) return dravel_error::fail(sent.error());
        }
    }
    return {};
}

Result<void> LocalCaptureHandler::handle_error_packet(const std::optional<std::string>& source, LocalCaptureError error)
{
    auto sent = offer(Message{Message::ErrorPacket{source, std::move(error)}});
    if (!sent) return dravel_error::fail(sent.error());
    if (!*sent) DRAVEL_ERROR(kTarget, "Failed to send local capture error packet to main thread");
    return {};
}

Result<std::vector<SourceRef>> LocalCaptureHandler::find_recording_sources(const std::vector<std::string>& ids) const
{
    std::vector<SourceRef> out;
    for (const auto& id : ids) {
        auto it = std::find_if(selected_.begin(), selected_.end(), [&](const SelectedSource& s) { return s.source.id == id; });
        if (it == selected_.end()) return dravel_error::fail("Source not found: " + id);
        out.push_back(it->source);
    }
    return out;
}

LocalCaptureHandler::StartDecision LocalCaptureHandler::decide_start(const RecordingRequest::Start& start)
{
    if (start.number <= stopped_through_) {
        DRAVEL_INFO(kTarget, "Dropping start recording request, a stop recording request came after it");
        return StartDecision::Drop;
    }
    if (all_sources_ready_) return StartDecision::Start;
    if (now() - start.requested_at < kStartRetryWindow) {
        DRAVEL_WARN(kTarget, "Cannot start recording session, status is not ready. Trying to delay it...");
        return StartDecision::Retry;
    }
    const std::string text = "Cannot start recording session, status is not ready. Timeout reached";
    DRAVEL_ERROR(kTarget, "{}", text);
    // The main process must hear of it: it would otherwise wait for a recording forever.
    auto sent = offer(Message{Message::ErrorPacket{std::nullopt, LocalCaptureError{LocalCaptureError::Other{text}}}});
    if (sent && !*sent) outbox_.send_later(Message{Message::ErrorPacket{std::nullopt, LocalCaptureError{LocalCaptureError::Other{text}}}});
    return StartDecision::Drop;
}

Result<void> LocalCaptureHandler::finalize_and_report(record::RecordingSession session)
{
    const auto context = session.context();
    auto updates = std::move(session).finalize(cached_frames_);
    if (!updates) {
        DRAVEL_ERROR(kTarget, "Failed to finalize recording session: {}", updates.error().display());
        return {};
    }
    Message message{Message::MediaUpdates{context, std::move(*updates)}};
    auto sent = offer(message);
    if (!sent) return dravel_error::fail(sent.error());
    // The durations must reach the main process: wait for room elsewhere.
    if (!*sent) outbox_.send_later(std::move(message));
    return {};
}

Result<void> LocalCaptureHandler::start_session(const RecordingRequest::Start& start)
{
    DRAVEL_INFO(kTarget, "Starting recording session");
    auto sources = find_recording_sources(start.sources);
    if (!sources) {
        DRAVEL_ERROR(kTarget, "Failed to start recording session, unable to find recording sources: {}",
                     sources.error().display());
        return {};
    }
    // A session still recording is finished and reported before it is replaced.
    if (session_) {
        auto previous = std::move(*session_);
        session_.reset();
        auto reported = finalize_and_report(std::move(previous));
        if (!reported) return reported;
    }
    auto session = record::RecordingSession::start(*sources, start.options, cached_frames_, session_deps_);
    if (!session) {
        DRAVEL_ERROR(kTarget, "Failed to start recording session: {}", session.error().display());
        return send_status_update();
    }
    session_.emplace(std::move(*session));
    return send_status_update();
}

Result<void> LocalCaptureHandler::stop_session(const RecordingRequest::Stop& stop)
{
    stopped_through_ = std::max(stopped_through_, stop.after_start);
    if (!session_) {
        DRAVEL_WARN(kTarget, "Requested to stop recording, but no recording session is active");
    } else {
        auto session = std::move(*session_);
        session_.reset();
        auto reported = finalize_and_report(std::move(session));
        if (!reported) return reported;
    }
    return send_status_update();
}

void LocalCaptureHandler::finalize_on_exit()
{
    if (!session_) return;
    DRAVEL_INFO(kTarget, "Finalizing the recording session before the service ends");
    auto session = std::move(*session_);
    session_.reset();
    (void)finalize_and_report(std::move(session));
}

void LocalCaptureHandler::log_metrics() const
{
    if (session_) session_->log_metrics();
}

} // namespace dravel::service::services::local_capture
