#pragma once

// The state of the local capture service while it runs, and what it does
// with each thing its loop takes: a sample, a cursor event, a message of the
// main process, a start offset, a capture error, a status tick.
//
// Every call runs on the service loop, one at a time, and never waits: a
// message to the main process is offered to the outgoing channel and dropped
// (or handed to a waiting task, where the message must not be lost) when the
// channel is full.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dravel/service/generated/local_capture.hpp>
#include <dravel/service/generated/local_capture_main.hpp>
#include <dravel_cursor_serde/event.hpp>
#include <dravel_error/error.hpp>

#include "service/services/local_capture/record/session.hpp"
#include "service/services/local_capture/types.hpp"

namespace dravel::service::services::local_capture {

// One source the service opened, in the order the arguments asked for them.
struct SelectedSource {
    SourceRef source;
    bool authorized = true;
    std::optional<LocalCaptureSourceConfiguration> configuration;
};

// The way to the main process.
struct Outbox {
    // true: queued; false: the channel was full and the message dropped; an
    // error once the channel has closed.
    std::function<dravel_error::Result<bool>(const LocalCaptureServiceMessage&)> try_send;
    // Sends from a task of its own that waits for room.
    std::function<void(LocalCaptureServiceMessage)> send_later;
};

struct RecordingRequest {
    struct Start {
        std::vector<std::string> sources;
        LocalCaptureRecordingOptions options;
        MonotonicClock::time_point requested_at;
        // Numbers the starts; a stop cancels every start numbered before it.
        std::uint64_t number = 0;
    };
    struct Stop {
        std::uint64_t after_start = 0;
    };
    std::variant<Start, Stop> value;
};

// The preview interval of a kind: camera 33 ms, screen 66 ms, microphone 0.
std::chrono::milliseconds preview_interval(SourceKind kind);

class LocalCaptureHandler {
public:
    LocalCaptureHandler(LocalCaptureArgs args, std::vector<SelectedSource> selected, Outbox outbox,
                        record::SessionDeps session_deps, MonotonicClock::time_point capture_started_at);

    dravel_error::Result<void> handle_sample_packet(const SourceRef& source, CaptureSample sample);
    dravel_error::Result<void> handle_cursor_packet(const std::string& source_id, dravel_cursor_serde::CursorEvent event);
    // Start and Stop become requests for the loop (`queue`: offers one to the
    // request channel; false when full; an error when closed). Pause and
    // Resume act at once.
    dravel_error::Result<void> handle_main_message(
        LocalCaptureMainMessage message,
        const std::function<dravel_error::Result<bool>(RecordingRequest)>& queue);
    dravel_error::Result<void> handle_media_update(MediaUpdate update);
    dravel_error::Result<void> send_status_update();
    dravel_error::Result<void> check_packet_timeouts();
    dravel_error::Result<void> handle_error_packet(const std::optional<std::string>& source, LocalCaptureError error);

    dravel_error::Result<std::vector<SourceRef>> find_recording_sources(const std::vector<std::string>& ids) const;

    // What a start request becomes when the loop takes it.
    enum class StartDecision { Start, Retry, Drop };
    StartDecision decide_start(const RecordingRequest::Start& start);
    // Starts a session; a session that was recording is finalized first (its
    // durations are sent). Failures are logged; the service goes on.
    dravel_error::Result<void> start_session(const RecordingRequest::Start& start);
    // Ends the session (finalized, durations sent) and sends the status.
    dravel_error::Result<void> stop_session(const RecordingRequest::Stop& stop);
    // Finalizes a session that is still recording when the service ends.
    void finalize_on_exit();

    void log_metrics() const;
    bool recording() const { return session_.has_value(); }
    const record::RecordingSession* session() const { return session_ ? &*session_ : nullptr; }
    bool all_sources_ready() const { return all_sources_ready_; }
    std::uint64_t lagged_packets = 0;
    std::uint64_t total_packets = 0;
    // Numbers the Start requests of the main process.
    std::uint64_t next_start_number = 1;

private:
    dravel_error::Result<bool> offer(const LocalCaptureServiceMessage& message);
    dravel_error::Result<void> finalize_and_report(record::RecordingSession session);
    MonotonicClock::time_point now() const { return session_deps_.now(); }

    LocalCaptureArgs args_;
    std::vector<SelectedSource> selected_;
    Outbox outbox_;
    record::SessionDeps session_deps_;
    MonotonicClock::time_point capture_started_at_;
    // The sources whose first sample makes the service ready: those captured.
    std::set<std::string> awaited_;

    std::optional<record::RecordingSession> session_;
    bool all_sources_ready_ = false;
    std::set<std::string> ready_sources_;
    std::map<std::string, MonotonicClock::time_point> last_packet_times_;
    std::map<std::string, MonotonicClock::time_point> last_preview_times_;
    CachedFrames cached_frames_;
    std::optional<MonotonicClock::time_point> last_status_log_;
    // Starts numbered up to this one were cancelled by a Stop.
    std::uint64_t stopped_through_ = 0;
};

} // namespace dravel::service::services::local_capture
