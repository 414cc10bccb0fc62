#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <dravel/tasks/generated/task_payloads.hpp>
#include <dravel_async/broadcast.hpp>
#include <dravel_task/kind.hpp>

// "transcribe_media": the speech of one recorded media as segments of timed
// words. The audio is decoded to mono 16 kHz and handed to the whisper
// transcriber (which keeps only what the voice-activity model finds to be
// speech); its progress goes out as updates, and a cancellation of the task
// reaches whisper through an abort flag it polls.
namespace dravel::tasks::transcribe_media {

struct TranscribeMediaTask {
    static constexpr std::string_view kind = "transcribe_media";
    static constexpr std::string_view path = "dravel::tasks::transcribe_media::TranscribeMediaTask";
    using Args = TranscribeMediaTaskArgs;
    using Result = TranscribeMediaTaskResult;
    using Update = TranscribeMediaTaskUpdate;
    static constexpr dravel_task::task::TaskPriority priority = dravel_task::task::TaskPriority::Low;
    static constexpr bool poisonous = false;
    static constexpr std::uint64_t max_concurrency = 1;
    // A transcription describes the file's content: cached, under a key that
    // follows the file (see request_hash).
    static constexpr dravel_task::task::CachePolicy cache_policy = dravel_task::task::CachePolicy::Always;
    static std::map<std::string, std::string> affinity(const Args&) { return {{std::string(kind), "true"}}; }
};

// The arguments from paths; fails with "path contains invalid UTF-8
// characters" for a path that cannot be written as JSON text.
dravel_error::Result<TranscribeMediaTaskArgs> make_args(const std::filesystem::path& media_path,
                                                        const std::filesystem::path& whisper_model_path,
                                                        const std::filesystem::path& silero_vad_model_path);

// The hash callers give a request: the arguments and the media file's size
// and modification time, so a file changed in place is transcribed again.
dravel_error::Result<std::string> request_hash(const TranscribeMediaTaskArgs& args);

// The blocking part of a run: decodes, transcribes and converts. Progress
// fractions go out on `progress` without waiting; `abort` is polled by the
// transcriber. Nothing when the transcription stopped because `abort` was
// set: a cancellation is not a fault. Any other failure ends the work
// through the fatal path with "Failed to create decoder", "Failed to create
// transcriber" or "Failed to process", ": " and the error.
std::optional<dravel_store::Transcription> transcribe_blocking(const TranscribeMediaTaskArgs& args,
                                                               dravel_async::BroadcastSender<float> progress,
                                                               std::shared_ptr<const std::atomic<bool>> abort);

} // namespace dravel::tasks::transcribe_media
