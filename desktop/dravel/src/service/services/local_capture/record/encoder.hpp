#pragma once

// Encode workers: one thread per recorded source that owns its encoder, and
// one per cursor-tracked screen that owns its cursor file. The session talks
// to each through two bounded channels of 20: requests in (samples or events,
// then Finalize), responses out (one after initialisation, one after
// finalisation).
//
// Rules:
//  1. `start_*` returns once the worker has answered its initialisation.
//  2. Requests are handled strictly in order; a sample crosses as a shared
//     handle, never copied.
//  3. A worker whose encoder fails on a sample ends at once; its request
//     channel closes with it, so the next offer sees "Worker crashed".
//  4. A worker whose request channel closes before Finalize finishes its file
//     by itself (forced finalisation), so a dropped session loses nothing
//     that was handed over.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <dravel_async/mailbox.hpp>
#include <dravel_cursor_serde/event.hpp>
#include <dravel_encode/encoder.hpp>
#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>

namespace dravel::service::services::local_capture::record {

struct EncodeRequest {
    struct Video {
        dravel_sample::VideoSampleHandle sample;
    };
    struct Audio {
        dravel_sample::AudioSampleHandle sample;
    };
    struct Finalize {};
    std::variant<Video, Audio, Finalize> value;
};

struct CursorEncodeRequest {
    struct Event {
        dravel_cursor_serde::CursorEvent event;
    };
    struct Finalize {};
    std::variant<Event, Finalize> value;
};

struct WorkerResponse {
    enum class Kind : std::uint8_t { InitializationSuccess, InitializationError, FinalizationSuccess, FinalizationError };
    Kind kind = Kind::InitializationSuccess;
    std::optional<dravel_error::Error> error;  // the two error kinds
    // "InitializationSuccess", "FinalizationError(<error>)"...
    std::string debug_text() const;
};

// The session's view of a worker's failure; `text()` is its display text.
struct WorkerError {
    enum class Kind : std::uint8_t { Skipped, WorkerCrashed, UnexpectedTermination, FinalizationError };
    Kind kind = Kind::WorkerCrashed;
    bool cursor = false;  // a cursor encode worker's: "Skipped event" for Skipped
    std::optional<dravel_error::Error> cause;
    std::string text() const;
    dravel_error::Error to_error() const;
};

// "Worker crashed", of an encode or a cursor encode worker.
inline dravel_error::Error worker_crashed(bool cursor)
{
    return WorkerError{WorkerError::Kind::WorkerCrashed, cursor, std::nullopt}.to_error();
}

inline constexpr std::size_t kWorkerChannelCapacity = 20;

// One running worker as the session holds it.
template <class Request>
struct WorkerEntry {
    std::string source_id;
    dravel_async::Sender<Request> requests;
    dravel_async::Receiver<WorkerResponse> responses;
    std::thread thread;
    // Set by the thread when its body ended with a failure.
    std::shared_ptr<std::optional<dravel_error::Error>> failure;

    WorkerEntry() = default;
    WorkerEntry(WorkerEntry&&) noexcept = default;
    WorkerEntry& operator=(WorkerEntry&&) noexcept = default;
    // A worker let go without finalisation ends on its own (rule 4).
    ~WorkerEntry()
    {
        requests = {};
        responses = {};
        if (thread.joinable()) thread.detach();
    }
};

using EncodeWorker = WorkerEntry<EncodeRequest>;
using CursorEncodeWorker = WorkerEntry<CursorEncodeRequest>;

// Makes an encoder for the worker (the real one: dravel_encode::create_encoder).
using EncoderFactory =
    std::function<dravel_error::Result<std::unique_ptr<dravel_encode::Encoder>>(dravel_encode::EncoderOptions)>;

dravel_error::Result<EncodeWorker> start_encode_worker(const std::string& source_id,
                                                       dravel_encode::EncoderOptions options,
                                                       const EncoderFactory& factory);
dravel_error::Result<CursorEncodeWorker> start_cursor_encode_worker(const std::string& source_id,
                                                                    const std::filesystem::path& path);

// Waits for the finalisation answer of a worker that was sent Finalize, then
// joins it. Logs as the session's finalisation does.
dravel_error::Result<void> await_finalization(EncodeWorker& worker);
dravel_error::Result<void> await_finalization(CursorEncodeWorker& worker);

} // namespace dravel::service::services::local_capture::record
