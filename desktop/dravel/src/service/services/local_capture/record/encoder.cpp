#include "service/services/local_capture/record/encoder.hpp"

#include <pthread.h>

#include <dravel_cursor_serde/serde.hpp>
#include <dravel_log/log.hpp>

namespace dravel::service::services::local_capture::record {

using dravel_error::Error;
using dravel_error::Result;

namespace {

constexpr const char* kEncoderTarget = "dravel::service::services::local_capture::record::encoder";
constexpr const char* kCursorTarget = "dravel::service::services::local_capture::record::cursor_encoder";
constexpr const char* kRecordTarget = "dravel::service::services::local_capture::record";
// How long encoded samples may wait before they are written out to the file.
constexpr auto kFlushAfter = std::chrono::milliseconds(250);

void name_thread(const std::string& name)
{
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

WorkerResponse response(WorkerResponse::Kind kind, std::optional<Error> error = std::nullopt)
{
    return WorkerResponse{kind, std::move(error)};
}

// The body of an encode worker; its failure is what the thread ended with.
Result<void> run_encode_worker(dravel_encode::EncoderOptions options, const std::string& id,
                               const EncoderFactory& factory, dravel_async::Sender<WorkerResponse> responses,
                               dravel_async::Receiver<EncodeRequest> requests)
{
    auto encoder = factory(std::move(options));
    if (!encoder) {
        if (!responses.send_blocking(response(WorkerResponse::Kind::InitializationError, encoder.error()))) {
            return dravel_error::fail("Failed to send error response");
        }
        return {};
    }
    if (!responses.send_blocking(response(WorkerResponse::Kind::InitializationSuccess))) {
        return dravel_error::fail("Failed to send success response");
    }
    for (;;) {
        // What the encoder has taken goes out to the file within about
        // kFlushAfter, even when no further sample comes (a still screen):
        // a recording cut off by a crash then keeps all but that last moment.
        std::optional<dravel_async::Clock::time_point> flush_at;
        if (auto since = (*encoder)->unflushed_since()) flush_at = *since + kFlushAfter;
        if (flush_at && dravel_async::Clock::now() >= *flush_at) {
            auto flushed = (*encoder)->flush();
            if (!flushed) return dravel_error::fail(flushed.error().context("Failed to write out encoded samples"));
            continue;
        }
        auto polled = requests.recv_until(flush_at);
        if (!polled) continue;  // time to flush
        auto request = std::move(*polled);
        if (!request) {
            DRAVEL_WARN(kEncoderTarget,
                        "Recording session terminated before asking encoder '{}' to finalize, attempting forced "
                        "finalization",
                        id);
            auto finished = (*encoder)->finish();
            if (finished) {
                DRAVEL_INFO(kEncoderTarget, "Encoder '{}' forced-finalized successfully", id);
            } else {
                DRAVEL_ERROR(kEncoderTarget, "Encoder '{}' forced-finalization failed: {}", id,
                             finished.error().display());
            }
            return {};
        }
        if (auto* video = std::get_if<EncodeRequest::Video>(&request->value)) {
            auto sent = (*encoder)->send_video_sample(std::move(video->sample));
            if (!sent) return dravel_error::fail(sent.error().context("Failed to encode video sample"));
        } else if (auto* audio = std::get_if<EncodeRequest::Audio>(&request->value)) {
            auto sent = (*encoder)->send_audio_sample(std::move(audio->sample));
            if (!sent) return dravel_error::fail(sent.error().context("Failed to encode audio sample"));
        } else {
            auto finished = (*encoder)->finish();
            auto answer = finished ? response(WorkerResponse::Kind::FinalizationSuccess)
                                   : response(WorkerResponse::Kind::FinalizationError, finished.error());
            if (!responses.send_blocking(std::move(answer))) {
                return dravel_error::fail(finished ? "Failed to send success response" : "Failed to send error response");
            }
            return {};
        }
    }
}

Result<void> run_cursor_encode_worker(const std::filesystem::path& path, const std::string& id,
                                      dravel_async::Sender<WorkerResponse> responses,
                                      dravel_async::Receiver<CursorEncodeRequest> requests)
{
    auto file = dravel_cursor_serde::CursorWriter::write_version(path);
    if (!file) {
        if (!responses.send_blocking(response(WorkerResponse::Kind::InitializationError, file.error()))) {
            return dravel_error::fail("Failed to send error response");
        }
        return {};
    }
    if (!responses.send_blocking(response(WorkerResponse::Kind::InitializationSuccess))) {
        return dravel_error::fail("Failed to send success response");
    }
    for (;;) {
        auto request = requests.recv_blocking();
        if (!request) {
            DRAVEL_WARN(kCursorTarget,
                        "Recording session terminated before asking cursor encoder '{}' to finalize, attempting "
                        "forced finalization",
                        id);
            DRAVEL_INFO(kCursorTarget, "Cursor encoder '{}' forced-finalized successfully", id);
            return {};
        }
        if (auto* event = std::get_if<CursorEncodeRequest::Event>(&request->value)) {
            auto written = file->write_event(event->event);
            if (!written) return dravel_error::fail(written.error());
        } else {
            // Every event is already in the file: nothing to flush.
            if (!responses.send_blocking(response(WorkerResponse::Kind::FinalizationSuccess))) {
                return dravel_error::fail("Failed to send success response");
            }
            return {};
        }
    }
}

template <class Request, class Body>
Result<WorkerEntry<Request>> start_worker(const std::string& source_id, const std::string& thread_name,
                                          const char* exited_text, Body body)
{
    auto requests = dravel_async::mailbox<Request>(kWorkerChannelCapacity);
    auto responses = dravel_async::mailbox<WorkerResponse>(kWorkerChannelCapacity);
    WorkerEntry<Request> entry;
    entry.source_id = source_id;
    entry.failure = std::make_shared<std::optional<Error>>();
    try {
        entry.thread = std::thread([thread_name, body = std::move(body), failure = entry.failure,
                                    tx = std::move(responses.first), rx = std::move(requests.second)]() mutable {
            name_thread(thread_name);
            auto r = body(std::move(tx), std::move(rx));
            if (!r) *failure = std::move(r.error());
        });
    } catch (const std::system_error& e) {
        return dravel_error::fail(Error::from_error_code(e.code()));
    }
    entry.requests = std::move(requests.first);
    entry.responses = std::move(responses.second);
    auto first = entry.responses.recv_blocking();
    if (!first) return dravel_error::fail(exited_text);
    if (first->kind == WorkerResponse::Kind::InitializationError) return dravel_error::fail(*first->error);
    if (first->kind != WorkerResponse::Kind::InitializationSuccess) {
        return dravel_error::fail("Unexpected response: " + first->debug_text());
    }
    return entry;
}

template <class Request>
Result<void> await_worker(WorkerEntry<Request>& worker, bool cursor)
{
    auto answer = worker.responses.recv_blocking();
    if (worker.thread.joinable()) worker.thread.join();
    auto error = [&](WorkerError::Kind kind, std::optional<Error> cause = std::nullopt) {
        return dravel_error::fail(WorkerError{kind, cursor, std::move(cause)}.to_error());
    };
    if (*worker.failure) {
        if (!cursor) DRAVEL_ERROR(kEncoderTarget, "Encode worker thread panicked: {}", (*worker.failure)->chain_text());
        return error(WorkerError::Kind::WorkerCrashed);
    }
    if (!answer) return error(WorkerError::Kind::UnexpectedTermination);
    switch (answer->kind) {
    case WorkerResponse::Kind::FinalizationSuccess:
        return {};
    case WorkerResponse::Kind::FinalizationError:
        return error(WorkerError::Kind::FinalizationError, answer->error);
    default:
        return error(WorkerError::Kind::FinalizationError, Error("Unexpected response: " + answer->debug_text()));
    }
}

} // namespace

std::string WorkerResponse::debug_text() const
{
    switch (kind) {
    case Kind::InitializationSuccess:
        return "InitializationSuccess";
    case Kind::FinalizationSuccess:
        return "FinalizationSuccess";
    case Kind::InitializationError:
        return "InitializationError(" + (error ? error->display() : std::string()) + ")";
    case Kind::FinalizationError:
        return "FinalizationError(" + (error ? error->display() : std::string()) + ")";
    }
    return {};
}

std::string WorkerError::text() const
{
    switch (kind) {
    case Kind::Skipped:
        return cursor ? "Skipped event" : "Skipped sample";
    case Kind::WorkerCrashed:
        return "Worker crashed";
    case Kind::UnexpectedTermination:
        return "Unexpected termination";
    case Kind::FinalizationError:
        return "Finalization error " + (cause ? cause->display() : std::string());
    }
    return {};
}

Error WorkerError::to_error() const
{
    if (cause) return cause->context(text());
    return Error(text());
}

Result<EncodeWorker> start_encode_worker(const std::string& source_id, dravel_encode::EncoderOptions options,
                                         const EncoderFactory& factory)
{
    return start_worker<EncodeRequest>(
        source_id, "encode-worker-" + source_id, "Encode worker thread exited before initialization response",
        [options = std::move(options), source_id, factory](dravel_async::Sender<WorkerResponse> tx,
                                                            dravel_async::Receiver<EncodeRequest> rx) mutable {
            return run_encode_worker(std::move(options), source_id, factory, std::move(tx), std::move(rx));
        });
}

Result<CursorEncodeWorker> start_cursor_encode_worker(const std::string& source_id, const std::filesystem::path& path)
{
    return start_worker<CursorEncodeRequest>(
        source_id, "cursor-encode-worker-" + source_id,
        "Cursor encode worker thread exited before initialization response",
        [path, source_id](dravel_async::Sender<WorkerResponse> tx, dravel_async::Receiver<CursorEncodeRequest> rx) {
            return run_cursor_encode_worker(path, source_id, std::move(tx), std::move(rx));
        });
}

Result<void> await_finalization(EncodeWorker& worker)
{
    DRAVEL_INFO(kEncoderTarget, "Waiting for finalization of encode worker for source {}", worker.source_id);
    auto r = await_worker(worker, false);
    if (r) DRAVEL_INFO(kRecordTarget, "Finalized worker for source {}", worker.source_id);
    return r;
}

Result<void> await_finalization(CursorEncodeWorker& worker) { return await_worker(worker, true); }

} // namespace dravel::service::services::local_capture::record
