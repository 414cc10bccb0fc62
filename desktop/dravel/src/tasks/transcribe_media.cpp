#include "tasks/transcribe_media.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <dravel_async/asio.hpp>
#include <dravel_decode/decoder.hpp>
#include <dravel_error/fatal.hpp>
#include <dravel_log/log.hpp>
#include <dravel_task/runner.hpp>
#include <dravel_transcribe/whisper.hpp>

#include "tasks/media_cache.hpp"

namespace dravel::tasks::transcribe_media {

using dravel_task::task::TaskError;

namespace {

constexpr const char* kTarget = "dravel::tasks::transcribe_media";
constexpr std::size_t kProgressRoom = 128;

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4) || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            if (k == 1 && n == 3 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F))) return false;
            if (k == 1 && n == 4 && ((c == 0xF0 && cc < 0x90) || (c == 0xF4 && cc > 0x8F))) return false;
        }
        i += n;
    }
    return true;
}

// Ends the blocking work: recorded like every fatal fault of a thread
// (logged, and reported outside the dev scope), then unwinds the job.
[[noreturn]] void abandon(std::string_view what, const dravel_error::Error& error)
{
    dravel_error::fatal(fmt::format("{}: {}", what, error.detailed()));
}

// Serves samples from a queue in front of the decoder; video is dropped.
class SampleReader {
public:
    explicit SampleReader(std::unique_ptr<dravel_decode::Decoder> decoder) : decoder_(std::move(decoder)) {}

    dravel_error::Result<std::size_t> read(std::span<float> out)
    {
        std::size_t filled = 0;
        while (filled < out.size()) {
            if (queue_.empty()) {
                if (ended_) break;
                auto next = decoder_->next_sample();
                if (!next) return dravel_error::Unexpected(next.error());
                if (std::holds_alternative<dravel_decode::End>(*next)) {
                    ended_ = true;
                    break;
                }
                if (const auto* audio = std::get_if<dravel_sample::AudioSampleHandle>(&*next)) {
                    const auto values = (*audio)->data().contents();
                    queue_.insert(queue_.end(), values.begin(), values.end());
                }
                continue;
            }
            const std::size_t n = std::min(out.size() - filled, queue_.size());
            std::copy_n(queue_.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(filled));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
            filled += n;
        }
        return filled;
    }

private:
    std::unique_ptr<dravel_decode::Decoder> decoder_;
    std::deque<float> queue_;
    bool ended_ = false;
};

// The progress channel as the whisper hook sees it. The hook outlives the run
// (whisper's hooks are process-wide and stay set), so it holds this rather
// than the sender, and the run closes the channel through it when it ends,
// however it ends, which lets the forwarder finish.
class ProgressOut {
public:
    explicit ProgressOut(dravel_async::BroadcastSender<float> tx) : tx_(std::move(tx)) {}
    // Never waits for the receiver: one that is gone or behind costs updates.
    void send(float fraction)
    {
        std::lock_guard lock(mutex_);
        if (tx_) (void)tx_->send(fraction);
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        tx_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<dravel_async::BroadcastSender<float>> tx_;
};

struct CloseOnExit {
    std::shared_ptr<ProgressOut> out;
    ~CloseOnExit() { out->close(); }
};

// Sends each fraction as an update until the transcription lets go of the
// channel; a failed send is skipped. Stops for good once it has fallen more
// than the channel's room behind.
dravel_async::Awaitable<void> forward_progress(dravel_task::task::SharedContext cx,
                                               dravel_async::BroadcastReceiver<float> rx)
{
    for (;;) {
        auto fraction = co_await dravel_async::recv(rx);
        if (!fraction) co_return;
        TranscribeMediaTaskUpdate update{TranscribeMediaTaskUpdate::Progress{*fraction}};
        (void)co_await cx->send_update(dravel_task::task::Typed<TranscribeMediaTask>::make_update(std::move(update)));
    }
}

// Turns a cancellation of the task into the abort flag, until `done`.
dravel_async::Awaitable<void> watch_cancellation(dravel_async::CancellationToken token,
                                                 dravel_async::CancellationToken done,
                                                 std::shared_ptr<std::atomic<bool>> abort)
{
    auto first = co_await dravel_async::select(token, done);
    if (first.index() != 0 || !token.is_cancelled()) co_return;
    DRAVEL_INFO(kTarget, "Transcribe media task cancelled, updating abort atomic");
    abort->store(true);
}

dravel_async::Awaitable<tl::expected<TranscribeMediaTaskResult, TaskError>>
run(dravel_task::task::SharedContext cx, const TranscribeMediaTaskArgs& args)
{
    auto executor = co_await boost::asio::this_coro::executor;
    auto [progress_tx, progress_rx] = dravel_async::broadcast<float>(kProgressRoom);
    auto forwarder = dravel_async::spawn(executor, forward_progress(cx, std::move(progress_rx)));

    auto abort = std::make_shared<std::atomic<bool>>(false);
    const auto token = cx->cancellation();
    dravel_async::CancellationToken done;
    dravel_async::spawn_detached(executor, watch_cancellation(token, done, abort));

    // A named job: g++ 12 destroys a lambda made inside a co_await
    // expression twice.
    auto job = [args = args, tx = std::move(progress_tx), abort]() mutable {
        return transcribe_blocking(args, std::move(tx), abort);
    };
    auto joined = co_await dravel_async::run_blocking(cx->blocking_pool(), std::move(job));
    done.cancel();
    // The work has let go of the channel: the forwarder drains what is left,
    // so every update reaches subscribers before the result does.
    (void)co_await dravel_async::join(std::move(forwarder));

    if (joined && *joined) co_return TranscribeMediaTaskResult{std::move(**joined)};
    if (joined || token.is_cancelled()) co_return tl::unexpected(dravel_task::task::cancelled_error());
    co_return tl::unexpected(dravel_task::task::other_error("Transcription work ended abnormally"));
}

const dravel_task::task::TaskRegistration<TranscribeMediaTask> registration{&run};

} // namespace

dravel_error::Result<TranscribeMediaTaskArgs> make_args(const std::filesystem::path& media_path,
                                                        const std::filesystem::path& whisper_model_path,
                                                        const std::filesystem::path& silero_vad_model_path)
{
    TranscribeMediaTaskArgs args{media_path.string(), whisper_model_path.string(), silero_vad_model_path.string()};
    for (const auto* text : {&args.media_path, &args.whisper_model_path, &args.silero_vad_model_path}) {
        if (!valid_utf8(*text)) return dravel_error::fail("path contains invalid UTF-8 characters");
    }
    return args;
}

dravel_error::Result<std::string> request_hash(const TranscribeMediaTaskArgs& args)
{
    auto digest = dravel_task::task::ArgsOf<TranscribeMediaTask>(args).hash();
    if (!digest) return dravel_error::fail(digest.error());
    return media_cache::file_request_hash(TranscribeMediaTask::kind, *digest, args.media_path);
}

std::optional<dravel_store::Transcription> transcribe_blocking(const TranscribeMediaTaskArgs& args,
                                                               dravel_async::BroadcastSender<float> progress,
                                                               std::shared_ptr<const std::atomic<bool>> abort)
{
    dravel_decode::DecoderOptions options;
    options.path = args.media_path;
    options.audio.channel_layout = dravel_sample::AudioSampleChannelLayout::mono();
    options.audio.sample_rate = 16000;
    auto decoder = dravel_decode::create_decoder(std::move(options));
    if (!decoder) abandon("Failed to create decoder", decoder.error());

    auto transcriber =
        dravel_transcribe::whisper::WhisperTranscriber::create(args.whisper_model_path, args.silero_vad_model_path);
    if (!transcriber) abandon("Failed to create transcriber", transcriber.error());

    auto reader = std::make_shared<SampleReader>(std::move(*decoder));
    auto out = std::make_shared<ProgressOut>(std::move(progress));
    const CloseOnExit closer{out};
    auto segments = transcriber->transcribe([reader](std::span<float> buffer) { return reader->read(buffer); },
                                            [out](float fraction) { out->send(fraction); },
                                            [abort] { return abort->load(); });
    if (!segments && abort->load()) {
        DRAVEL_INFO(kTarget, "Transcription stopped after the task was cancelled: {}", segments.error().display());
        return std::nullopt;
    }
    if (!segments) abandon("Failed to process", segments.error());

    dravel_store::Transcription transcription;
    transcription.segments.reserve(segments->size());
    for (auto& segment : *segments) {
        dravel_store::TranscriptionSegment out;
        out.tokens.reserve(segment.tokens.size());
        for (auto& token : segment.tokens) out.tokens.push_back({std::move(token.text), token.start, token.end});
        transcription.segments.push_back(std::move(out));
    }
    return transcription;
}

} // namespace dravel::tasks::transcribe_media
