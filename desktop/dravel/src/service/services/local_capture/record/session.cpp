#include "service/services/local_capture/record/session.hpp"

#include <cmath>
#include <sys/stat.h>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

namespace dravel::service::services::local_capture::record {

using dravel_error::Error;
using dravel_error::Result;
using dravel_time::Duration;
using dravel_time::Time;

namespace {

constexpr const char* kTarget = "dravel::service::services::local_capture::record";
constexpr std::uint32_t kLoggedSamples = 5;

std::uint32_t frame_rate_of(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Camera:
        return 30;
    case SourceKind::Microphone:
        return 1;
    case SourceKind::Screen:
        return 60;
    }
    return 1;
}

std::string debug_list(const std::vector<SourceRef>& sources)
{
    std::string out = "[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + sources[i].id + "\"";
    }
    return out + "]";
}

const char* encoder_kind_name(const dravel_store::VideoEncoderKind& kind)
{
    return kind == dravel_store::VideoEncoderKind::Hardware ? "Hardware" : "HardwareLegacy";
}

} // namespace

Result<Duration> duration_from_seconds(double seconds)
{
    if (std::isnan(seconds) || std::isinf(seconds) || seconds >= 18446744073709551616.0) {
        return dravel_error::fail("cannot convert float seconds to Duration: value is either too big or NaN");
    }
    if (seconds < 0) return dravel_error::fail("cannot convert float seconds to Duration: value is negative");
    const long double nanos = std::nearbyintl(static_cast<long double>(seconds) * 1e9L);
    const auto whole = static_cast<unsigned __int128>(nanos);
    return Duration{static_cast<std::uint64_t>(whole / 1'000'000'000u), static_cast<std::uint32_t>(whole % 1'000'000'000u)};
}

double seconds_of(const Time& t) { return double(t.value) / double(t.timescale); }

Time capture_time_of(MonotonicClock::time_point at)
{
    return Time{std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(),
                Time::kNanosPerSecond};
}

namespace {

// A time in nanoseconds; the timescale is known to be positive.
__int128 nanos_of(const Time& t)
{
    if (t.timescale == Time::kNanosPerSecond) return t.value;
    return static_cast<__int128>(t.value) * Time::kNanosPerSecond / t.timescale;
}

__int128 nanos_of(MonotonicClock::time_point at) { return capture_time_of(at).value; }

Duration duration_of_nanos(__int128 nanos)
{
    return Duration{static_cast<std::uint64_t>(nanos / 1'000'000'000), static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

} // namespace

Result<std::filesystem::path> checked_destination(const std::string& text, std::optional<std::filesystem::path>& media_folder)
{
    const std::filesystem::path path(text);
    auto refuse = [&](const char* why) { return dravel_error::fail(fmt::format("Refused destination path {}: {}", text, why)); };
    if (!path.is_absolute()) return refuse("not an absolute path");
    for (const auto& part : path) {
        if (part == ".." || part == ".") return refuse("it steps through '.' or '..'");
    }
    if (!path.has_filename()) return refuse("no file name");
    const auto folder = path.parent_path();
    if (folder.filename() != "medias") return refuse("not in a project's medias folder");
    std::error_code ec;
    const auto real = std::filesystem::canonical(folder, ec);
    if (ec) return refuse("the medias folder does not exist");
    if (real != folder) return refuse("the medias folder is reached through a link");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse("it exists and is not a regular file");
    if (media_folder && *media_folder != folder) return refuse("not in the same medias folder as the recording's other files");
    media_folder = folder;
    return path;
}

Result<RecordingSession> RecordingSession::start(const std::vector<SourceRef>& sources,
                                                 const LocalCaptureRecordingOptions& options,
                                                 const CachedFrames& cached_frames, SessionDeps deps)
{
    DRAVEL_INFO(kTarget, "Starting recording session with sources {}. Preferred video encoder: {}", debug_list(sources),
                encoder_kind_name(options.preferred_video_encoder));
    RecordingSession s;
    s.deps_ = std::move(deps);
    s.context_ = options.context;
    std::optional<std::filesystem::path> media_folder;
    for (const auto& source : sources) {
        auto id_it = options.destination_ids.find(source.id);
        if (id_it == options.destination_ids.end()) return dravel_error::fail("No destination ID for source " + source.id);
        const std::string& media_id = id_it->second;
        auto path_it = options.destination_paths.find(media_id);
        if (path_it == options.destination_paths.end()) {
            return dravel_error::fail("No destination path for media ID " + media_id);
        }
        auto path = checked_destination(path_it->second.value, media_folder);
        if (!path) return dravel_error::fail(path.error());

        dravel_encode::EncoderOptions encoder;
        encoder.path = *path;
        encoder.fragmented = true;
        encoder.quality = dravel_encode::EncoderQuality::High;
        if (source.kind == SourceKind::Microphone) {
            encoder.audio = dravel_encode::AudioCodec::Wav;
        } else {
            // No hardware encoder is chosen on this platform, whatever the preference.
            encoder.video = true;
        }
        auto worker = start_encode_worker(source.id, std::move(encoder), s.deps_.encoder_factory);
        if (!worker) return dravel_error::fail(worker.error());

        auto cursor_it = options.destination_cursor_tracking_paths.find(media_id);
        if (cursor_it != options.destination_cursor_tracking_paths.end()) {
            auto cursor_path = checked_destination(cursor_it->second.value, media_folder);
            if (!cursor_path) return dravel_error::fail(cursor_path.error());
            auto cursor = start_cursor_encode_worker(source.id, *cursor_path);
            if (!cursor) return dravel_error::fail(cursor.error());
            s.cursor_sources_[source.id] = s.cursor_workers_.size();
            s.cursor_workers_.push_back(std::move(*cursor));
        }
        s.frame_rates_[source.id] = frame_rate_of(source.kind);
        s.recorded_sources_[source.id] = s.encode_workers_.size();
        s.encode_workers_.push_back(std::move(*worker));
        s.media_ids_[source.id] = media_id;
    }
    // The recording starts now, once every worker is ready: what was captured
    // while they started up is not part of it.
    s.started_at_ = s.deps_.now();
    s.running_since_ = s.started_at_;

    // A static screen sends no frame until it changes: its latest frame starts
    // its file now. It is stamped with the start instant, since its own time
    // may lie long before the start.
    const Time start_instant = capture_time_of(s.started_at_);
    for (const auto& source : sources) {
        if (source.kind != SourceKind::Screen) continue;
        auto cached = cached_frames.find(source.id);
        if (cached == cached_frames.end()) continue;
        DRAVEL_INFO(kTarget, "Jump-starting recorded source {} with cached frame at {}", source.id,
                    seconds_of(cached->second.frame->time()));
        auto pushed = s.push_video_sample(source.id, dravel_sample::with_time(cached->second.frame, start_instant));
        if (!pushed) return dravel_error::fail(pushed.error());
    }
    return s;
}

double RecordingSession::elapsed_seconds(MonotonicClock::time_point since) const
{
    const auto d = deps_.now() - since;
    return d.count() < 0 ? 0.0 : std::chrono::duration<double>(d).count();
}

double RecordingSession::recording_time() const
{
    double total = recorded_seconds_;
    if (running_since_) total += elapsed_seconds(*running_since_);
    auto d = duration_from_seconds(total);
    return d ? double(d->secs) + double(d->nanos) / 1e9 : total;
}

void RecordingSession::pause()
{
    if (paused_since_) return;
    recorded_seconds_ += running_since_ ? elapsed_seconds(*running_since_) : 0.0;
    running_since_.reset();
    paused_since_ = deps_.now();
}

void RecordingSession::resume()
{
    if (running_since_) return;
    const auto at = deps_.now();
    if (paused_since_) {
        pauses_.push_back(Pause{nanos_of(*paused_since_), std::max(nanos_of(*paused_since_), nanos_of(at))});
    }
    paused_since_.reset();
    running_since_ = at;
}

void RecordingSession::mark_stop()
{
    if (!stopped_at_) stopped_at_ = deps_.now();
}

Result<std::optional<Time>> RecordingSession::place(const Time& captured, std::int64_t length_nanos) const
{
    if (captured.timescale <= 0) {
        return dravel_error::fail(dravel_error::Error("Sample time without a timescale")
                                      .context("Failed to subtract pause duration from sample time"));
    }
    const __int128 t = nanos_of(captured);
    const __int128 end = t + length_nanos;
    // A block of audio that reaches into the recording belongs to it; one
    // that reaches into a pause does not, or the audio after the pause would
    // overlap it.
    if (t < nanos_of(started_at_) && end <= nanos_of(started_at_)) return std::optional<Time>{};
    if (stopped_at_ && t >= nanos_of(*stopped_at_)) return std::optional<Time>{};
    auto in_pause = [&](__int128 begin) { return t >= begin || end > begin; };
    if (paused_since_ && in_pause(nanos_of(*paused_since_))) return std::optional<Time>{};
    __int128 paused = 0;
    for (const auto& p : pauses_) {
        if (t >= p.end) {
            paused += p.end - p.begin;
        } else if (in_pause(p.begin)) {
            return std::optional<Time>{};
        }
    }
    auto adjusted = captured.checked_sub_duration(duration_of_nanos(paused));
    if (!adjusted) return dravel_error::fail(adjusted.error().context("Failed to subtract pause duration from sample time"));
    return std::optional<Time>{*adjusted};
}

Result<void> RecordingSession::push_video_sample(const std::string& id, dravel_sample::VideoSampleHandle sample)
{
    auto index = recorded_sources_.find(id);
    if (index == recorded_sources_.end()) return {};
    auto& count = counters_[id];
    ++count.total;
    const Time captured = sample->time();
    auto placed = place(captured, 0);
    if (!placed) return dravel_error::fail(placed.error());
    if (!*placed) {
        // Captured outside the recorded time: before the start, in a pause or after the stop.
        ++count.paused;
        return {};
    }
    const std::optional<Time>& adjusted = *placed;
    auto wrapped = dravel_sample::with_time(std::move(sample), *adjusted);
    if (!start_times_.count(id)) {
        start_times_[id] = *adjusted;
        auto media = media_ids_.find(id);
        if (media == media_ids_.end()) return dravel_error::fail("Unknown source " + id);
        DRAVEL_INFO(kTarget, "Setting start time for source {} to {} - Media {}", id, seconds_of(*adjusted), media->second);
        send_media_start_times();
    }
    if (logged_samples_[id] < kLoggedSamples) {
        ++logged_samples_[id];
        DRAVEL_INFO(kTarget, "Received sample for source {} at time {}", id, seconds_of(*adjusted));
    }
    auto previous = previous_times_.find(id);
    if (previous != previous_times_.end() && seconds_of(previous->second) > seconds_of(*adjusted)) {
        DRAVEL_WARN(kTarget, "Detected jump in start times for source {}, current {}, previous {}", id,
                    seconds_of(*adjusted), seconds_of(previous->second));
        ++count.out_of_order;
    }
    previous_times_[id] = *adjusted;
    last_capture_times_[id] = captured;
    auto rate = frame_rates_.find(id);
    auto length = duration_from_seconds(1.0 / double(rate == frame_rates_.end() ? 1 : rate->second));
    if (!length) return dravel_error::fail(length.error());
    auto end = adjusted->checked_add_duration(*length);
    if (!end) return dravel_error::fail(end.error());
    end_times_[id] = *end;

    auto offered = encode_workers_[index->second].requests.try_send(EncodeRequest{EncodeRequest::Video{std::move(wrapped)}});
    if (!offered) {
        if (offered.error().is_closed()) return dravel_error::fail(worker_crashed(false));
        DRAVEL_WARN(kTarget, "Skipped video sample for source {}", id);
        ++count.encoder_skipped;
    }
    return {};
}

Result<void> RecordingSession::push_audio_sample(const std::string& id, dravel_sample::AudioSampleHandle sample)
{
    auto index = recorded_sources_.find(id);
    if (index == recorded_sources_.end()) return {};
    auto& count = counters_[id];
    ++count.total;
    const std::uint64_t frames = sample->samples();
    const std::uint32_t rate = sample->sample_rate();
    auto length = duration_from_seconds(rate == 0 ? std::nan("") : double(frames) / double(rate));
    if (!length) return dravel_error::fail(length.error());
    auto placed = place(sample->time(), std::int64_t(length->secs) * 1'000'000'000 + length->nanos);
    if (!placed) return dravel_error::fail(placed.error());
    if (!*placed) {
        ++count.paused;
        return {};
    }
    const std::optional<Time>& adjusted = *placed;
    auto wrapped = dravel_sample::with_time(std::move(sample), *adjusted);
    if (!start_times_.count(id)) {
        start_times_[id] = *adjusted;
        auto media = media_ids_.find(id);
        if (media == media_ids_.end()) return dravel_error::fail("Unknown source " + id);
        DRAVEL_INFO(kTarget, "Setting start time for source {} to {} - Media {}", id, seconds_of(*adjusted), media->second);
        send_media_start_times();
    }
    if (logged_samples_[id] < kLoggedSamples) {
        ++logged_samples_[id];
        DRAVEL_INFO(kTarget, "Received sample for source {} at time {}", id, seconds_of(*adjusted));
    }
    auto previous = previous_times_.find(id);
    if (previous != previous_times_.end() && seconds_of(previous->second) > seconds_of(*adjusted)) {
        DRAVEL_WARN(kTarget, "Detected jump in start times for source {}, current {}, previous {}", id,
                    seconds_of(*adjusted), seconds_of(previous->second));
        ++count.out_of_order;
    }
    previous_times_[id] = *adjusted;
    auto end = adjusted->checked_add_duration(*length);
    if (!end) return dravel_error::fail(end.error());
    end_times_[id] = *end;

    auto offered = encode_workers_[index->second].requests.try_send(EncodeRequest{EncodeRequest::Audio{std::move(wrapped)}});
    if (!offered) {
        if (offered.error().is_closed()) return dravel_error::fail(worker_crashed(false));
        DRAVEL_WARN(kTarget, "Skipped audio sample for source {}", id);
        ++count.encoder_skipped;
    }
    return {};
}

Result<void> RecordingSession::push_cursor_event(const std::string& id, dravel_cursor_serde::CursorEvent event)
{
    if (!recorded_sources_.count(id)) return {};
    auto start = start_times_.find(id);
    if (start == start_times_.end()) return {};
    auto comparable = event.time.checked_sub(start->second);
    if (!comparable) {
        return dravel_error::fail(
            comparable.error().context("Failed to difference cursor event time from first associated sample time"));
    }
    // Placed like a frame taken at the same instant, then counted from the
    // screen's first frame; events from before that frame are not kept.
    auto placed = place(event.time, 0);
    if (!placed) return dravel_error::fail(placed.error());
    if (!*placed) return {};
    auto relative = (*placed)->checked_sub(start->second);
    if (!relative) {
        return dravel_error::fail(
            relative.error().context("Failed to difference cursor event time from first associated sample time"));
    }
    if (relative->value < 0) return {};
    event.time = *relative;
    auto index = cursor_sources_.find(id);
    if (index == cursor_sources_.end()) {
        // A screen recorded without a cursor file: its events are not kept.
        return {};
    }
    auto offered = cursor_workers_[index->second].requests.try_send(CursorEncodeRequest{CursorEncodeRequest::Event{event}});
    if (!offered) {
        if (offered.error().is_closed()) {
            return dravel_error::fail(worker_crashed(true));
        }
        DRAVEL_WARN(kTarget, "Skipped cursor event for source {}", id);
    }
    return {};
}

void RecordingSession::send_media_start_times()
{
    if (media_ids_.empty()) return;
    double earliest = 0;
    bool first = true;
    for (const auto& [id, media] : media_ids_) {
        auto start = start_times_.find(id);
        if (start == start_times_.end()) return;
        const double t = seconds_of(start->second);
        if (first || t < earliest) earliest = t;
        first = false;
    }
    double latest_gap = 0;
    for (const auto& [id, media] : media_ids_) latest_gap = std::max(latest_gap, seconds_of(start_times_[id]) - earliest);
    for (const auto& [id, media] : media_ids_) {
        const double offset = latest_gap - (seconds_of(start_times_[id]) - earliest);
        DRAVEL_INFO(kTarget, "Sending media start time for source {} with offset {}", id, offset);
        if (deps_.schedule_update) deps_.schedule_update(MediaUpdate{id, media, offset, std::nullopt});
    }
}

void RecordingSession::log_metrics() const
{
    DRAVEL_INFO(kTarget, "Recording session metrics:");
    for (const auto& [id, index] : recorded_sources_) {
        auto c = counters(id);
        DRAVEL_INFO(kTarget, "- [{}] total: {}, paused: {}, out of order: {}, encoder skipped: {}", id, c.total, c.paused,
                    c.out_of_order, c.encoder_skipped);
    }
}

Result<void> RecordingSession::push_synthetic_last_samples(const CachedFrames& cached_frames)
{
    for (const auto& [id, media] : media_ids_) {
        auto last = last_capture_times_.find(id);
        if (last == last_capture_times_.end()) continue;
        auto cached = cached_frames.find(id);
        if (cached == cached_frames.end()) continue;
        // Every sample is stamped from the monotonic clock, the clock of the
        // stop instant: the last frame is repeated so that it ends there.
        const Time stop = capture_time_of(stopped_at_ ? *stopped_at_ : deps_.now());
        if (stop.timescale != last->second.timescale) continue;
        auto rate = frame_rates_.find(id);
        auto period = duration_from_seconds(1.0 / double(rate == frame_rates_.end() ? 1 : rate->second));
        if (!period) return dravel_error::fail(period.error());
        auto synthetic = stop.checked_sub_duration(*period);
        if (!synthetic) return dravel_error::fail(synthetic.error());
        // A repeated frame never starts before the last one has ended: two
        // frames closer than a period end up on one tick of the file's time
        // base. A last frame that ends within a period of the stop ends the
        // file as it is.
        const auto ends_by = [&](const Time& limit) {
            auto end = last->second.checked_add_duration(*period);
            return end && end->value <= limit.value;
        };
        if (!ends_by(*synthetic)) continue;
        const double elapsed = elapsed_seconds(cached->second.arrived);
        DRAVEL_INFO(kTarget,
                    "Sending synthetic last sample for source {} at {}. Last original sample start time: {} with "
                    "elapsed time {}",
                    id, seconds_of(*synthetic), seconds_of(last->second), elapsed);
        // A container gives its last frame the length of the gap before it;
        // a frame one period earlier keeps that length to one period.
        auto before = synthetic->checked_sub_duration(*period);
        if (!before) return dravel_error::fail(before.error());
        if (ends_by(*before)) {
            auto pushed = push_video_sample(id, dravel_sample::with_time(cached->second.frame, *before));
            if (!pushed) return pushed;
        }
        auto pushed = push_video_sample(id, dravel_sample::with_time(cached->second.frame, *synthetic));
        if (!pushed) return pushed;
    }
    return {};
}

Result<std::vector<MediaUpdate>> RecordingSession::finalize(const CachedFrames& cached_frames) &&
{
    mark_stop();
    log_metrics();
    DRAVEL_INFO(kTarget, "Finalizing recording session...");
    auto synthetic = push_synthetic_last_samples(cached_frames);
    if (!synthetic) return dravel_error::fail(synthetic.error());

    // Every worker gets its finalize request first, so all files finish together.
    std::vector<bool> asked(encode_workers_.size(), false);
    for (std::size_t i = 0; i < encode_workers_.size(); ++i) {
        asked[i] = bool(encode_workers_[i].requests.send_blocking(EncodeRequest{EncodeRequest::Finalize{}}));
    }
    for (auto& worker : cursor_workers_) (void)worker.requests.send_blocking(CursorEncodeRequest{CursorEncodeRequest::Finalize{}});

    // One source that failed (or never delivered a sample) costs only its own
    // update: the other sources' durations are still reported.
    std::vector<MediaUpdate> updates;
    std::optional<Error> first_failure;
    auto note = [&](const std::string& id, const Error& e) {
        DRAVEL_ERROR(kTarget, "Failed to finalize recording for source {}: {}", id, e.chain_text());
        if (!first_failure) first_failure = e;
    };
    for (std::size_t i = 0; i < encode_workers_.size(); ++i) {
        auto& worker = encode_workers_[i];
        if (!asked[i]) {
            if (worker.thread.joinable()) worker.thread.join();
            note(worker.source_id, worker_crashed(false));
            continue;
        }
        auto done = await_finalization(worker);
        if (!done) {
            note(worker.source_id, done.error());
            continue;
        }
        for (const auto& [id, index] : recorded_sources_) {
            if (index != i) continue;
            auto media = media_ids_.find(id);
            if (media == media_ids_.end()) {
                note(id, Error("Unable to find media id"));
                continue;
            }
            auto start = start_times_.find(id);
            if (start == start_times_.end()) {
                note(id, Error("Unable to find start time for encoder"));
                continue;
            }
            auto end = end_times_.find(id);
            if (end == end_times_.end()) {
                note(id, Error("Unable to find end time for encoder"));
                continue;
            }
            const double s = seconds_of(start->second), e = seconds_of(end->second);
            DRAVEL_INFO(kTarget, "Finalized recording for source {} with duration {} (start: {}, end: {})", id, e - s, s, e);
            updates.push_back(MediaUpdate{id, media->second, std::nullopt, e - s});
        }
    }
    for (auto& worker : cursor_workers_) {
        auto done = await_finalization(worker);
        if (!done) note(worker.source_id, done.error());
    }
    if (updates.empty() && first_failure) return dravel_error::fail(*first_failure);
    return updates;
}

RecordingSession::Counters RecordingSession::counters(const std::string& id) const
{
    auto it = counters_.find(id);
    return it == counters_.end() ? Counters{} : it->second;
}

std::optional<Time> RecordingSession::start_time(const std::string& id) const
{
    auto it = start_times_.find(id);
    return it == start_times_.end() ? std::nullopt : std::optional<Time>(it->second);
}

std::optional<Time> RecordingSession::end_time(const std::string& id) const
{
    auto it = end_times_.find(id);
    return it == end_times_.end() ? std::nullopt : std::optional<Time>(it->second);
}

} // namespace dravel::service::services::local_capture::record
