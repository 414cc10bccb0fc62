#pragma once

// One take being recorded: one encode worker per recorded source (and one
// cursor worker per cursor-tracked screen), the re-timing of every sample and
// cursor event across pauses, the start offsets of the sources, and the
// durations at the end.
//
// Time base: a sample keeps the clock of its capture; what reaches its worker
// is that time minus the pauses that ended before it was captured. The start,
// every pause and resume, and the stop are instants on that same clock, so a
// sample is placed by when it was captured, not by when the loop gets to it:
// samples captured before the start, inside a pause or after the stop are not
// recorded, and times after a resume never go back. Only cursor events are
// counted from a zero: the first frame of their screen.
//
// Every operation runs on the service loop's thread; the session is never
// shared. Samples and events are offered to the workers without waiting: a
// full worker queue skips the sample (counted), a closed one is "Worker
// crashed". Start and finalisation wait for the workers' answers.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dravel/service/generated/local_capture.hpp>
#include <dravel_async/mailbox.hpp>
#include <dravel_cursor_serde/event.hpp>
#include <dravel_error/error.hpp>
#include <dravel_time/time.hpp>

#include "service/services/local_capture/record/encoder.hpp"
#include "service/services/local_capture/types.hpp"

namespace dravel::service::services::local_capture::record {

// f64 seconds to a duration, rounded to the nearest nanosecond.
dravel_error::Result<dravel_time::Duration> duration_from_seconds(double seconds);
double seconds_of(const dravel_time::Time& t);

// Queues one start offset for the service loop without holding up the caller
// (the service spawns a task that waits for room in its media updates channel).
using ScheduleMediaUpdate = std::function<void(MediaUpdate)>;

struct SessionDeps {
    EncoderFactory encoder_factory;
    ScheduleMediaUpdate schedule_update;
    // The session's instants (start, pauses, stop). The steady clock is
    // CLOCK_MONOTONIC here, the clock every capture source stamps with.
    std::function<MonotonicClock::time_point()> now = [] { return MonotonicClock::now(); };
};

// An instant of the monotonic clock as a capture time (nanoseconds).
dravel_time::Time capture_time_of(MonotonicClock::time_point at);

// A destination path is used only when it names a file directly inside a
// project's "medias" folder, reached without links, and not itself a link;
// every file of one recording lies in the same folder.
dravel_error::Result<std::filesystem::path> checked_destination(const std::string& path,
                                                                std::optional<std::filesystem::path>& media_folder);

class RecordingSession {
public:
    // `sources` as the request named them (see find_recording_sources); a
    // failure releases the workers already started, which finish on their own.
    static dravel_error::Result<RecordingSession> start(const std::vector<SourceRef>& sources,
                                                        const LocalCaptureRecordingOptions& options,
                                                        const CachedFrames& cached_frames, SessionDeps deps);

    RecordingSession(RecordingSession&&) noexcept = default;
    RecordingSession& operator=(RecordingSession&&) noexcept = default;

    dravel_error::Result<void> push_video_sample(const std::string& id, dravel_sample::VideoSampleHandle sample);
    dravel_error::Result<void> push_audio_sample(const std::string& id, dravel_sample::AudioSampleHandle sample);
    dravel_error::Result<void> push_cursor_event(const std::string& id, dravel_cursor_serde::CursorEvent event);

    // Pause and resume bookkeeping; a second pause or a resume while running
    // changes nothing.
    void pause();
    void resume();
    bool paused() const { return paused_since_.has_value(); }
    // The instant the stop was asked for: what was captured from then on is
    // not recorded, and screens are extended up to it. The first call counts.
    void mark_stop();

    // Recorded (unpaused) seconds, whole nanoseconds.
    double recording_time() const;
    void log_metrics() const;
    dravel_error::Result<void> push_synthetic_last_samples(const CachedFrames& cached_frames);

    // Extends screens to now, finishes every worker and gives one duration per
    // recorded source. Consumes the session.
    dravel_error::Result<std::vector<MediaUpdate>> finalize(const CachedFrames& cached_frames) &&;

    const LocalCaptureRecordingContext& context() const { return context_; }

    // Per-source counters, for tests and metrics.
    struct Counters {
        std::uint64_t total = 0, paused = 0, out_of_order = 0, encoder_skipped = 0;
    };
    Counters counters(const std::string& id) const;
    std::optional<dravel_time::Time> start_time(const std::string& id) const;
    std::optional<dravel_time::Time> end_time(const std::string& id) const;

private:
    RecordingSession() = default;
    void send_media_start_times();
    // The recorded time of a sample captured at `captured` that lasts
    // `length`: none when it lies before the start, in a pause or after the stop.
    dravel_error::Result<std::optional<dravel_time::Time>> place(const dravel_time::Time& captured,
                                                                 std::int64_t length_nanos) const;
    double elapsed_seconds(MonotonicClock::time_point since) const;

    // A pause that has ended, in capture nanoseconds [begin, end).
    struct Pause {
        __int128 begin = 0;
        __int128 end = 0;
    };

    SessionDeps deps_;
    std::vector<EncodeWorker> encode_workers_;
    std::vector<CursorEncodeWorker> cursor_workers_;
    LocalCaptureRecordingContext context_;
    double recorded_seconds_ = 0;
    std::optional<MonotonicClock::time_point> running_since_;
    std::optional<MonotonicClock::time_point> paused_since_;
    MonotonicClock::time_point started_at_{};
    std::optional<MonotonicClock::time_point> stopped_at_;
    std::vector<Pause> pauses_;
    std::map<std::string, std::size_t> recorded_sources_;
    std::map<std::string, std::string> media_ids_;
    std::map<std::string, std::uint32_t> frame_rates_;
    std::map<std::string, std::size_t> cursor_sources_;
    std::map<std::string, dravel_time::Time> start_times_, previous_times_, last_capture_times_, end_times_;
    std::map<std::string, std::uint32_t> logged_samples_;
    std::map<std::string, Counters> counters_;
};

} // namespace dravel::service::services::local_capture::record
