#pragma once

// The only road to whisper.cpp: a model from a ggml file, decoding states,
// the parameters of one full run, the run itself on 16 kHz mono samples, the
// result's tokens, whisper's log routed into ours, and the two process-wide
// hooks through which whisper reports progress and asks whether to abort.
// whisper.cpp's own header stays inside this component.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include <dravel_error/error.hpp>

namespace dravel_whisper {

enum class WhisperBindingErrorKind {
    InitError,
    UnableToCalculateSpectrogram,
    FailedToEncode,
    FailedToDecode,
    InvalidUtf8,
    NullByteInString,
    NullPointer,
    GenericError,
    NoSamples,
};

struct WhisperBindingError {
    WhisperBindingErrorKind kind = WhisperBindingErrorKind::InitError;
    std::optional<std::size_t> error_len;  // InvalidUtf8
    std::size_t valid_up_to = 0;           // InvalidUtf8
    std::size_t idx = 0;                   // NullByteInString
    int code = 0;                          // GenericError

    std::string text() const;
    dravel_error::Error to_error() const { return dravel_error::Error(text()); }
};

template <class T>
using WhisperResult = tl::expected<T, WhisperBindingError>;

struct ModelLoadParams {
    bool use_gpu = true;
    bool flash_attn = false;
    int gpu_device = 0;
    bool dtw_token_timestamps = false;
    std::size_t dtw_mem_size = 134'217'728;
};

// whisper's token record; t0 and t1 in units of 10 ms from the run's start.
struct TokenData {
    int id = 0;
    int tid = 0;
    float p = 0, plog = 0, pt = 0, ptsum = 0;
    std::int64_t t0 = 0, t1 = 0, t_dtw = 0;
    float vlen = 0;
};

namespace detail {
struct Context;
struct State;
struct Params;
} // namespace detail

class WhisperDecodeState;

// A loaded model, shared by handle; released when the last handle and the
// last state made from it are gone. May be shared between threads.
class WhisperModel {
public:
    static WhisperResult<WhisperModel> load(const std::filesystem::path& path, const ModelLoadParams& params);
    WhisperResult<WhisperDecodeState> create_state() const;

private:
    std::shared_ptr<detail::Context> context_;
};

// The parameters of one full run (greedy decoding), consumed by it.
class WhisperRunParams {
public:
    explicit WhisperRunParams(int best_of);
    WhisperRunParams(WhisperRunParams&&) noexcept;
    WhisperRunParams& operator=(WhisperRunParams&&) noexcept;
    ~WhisperRunParams();
    void set_token_timestamps(bool on);
    // None lets whisper detect the language.
    void set_language(std::optional<std::string> code);

private:
    friend class WhisperDecodeState;
    std::unique_ptr<detail::Params> params_;
};

// One decoding state of a model; one thread and one run at a time.
class WhisperDecodeState {
public:
    WhisperResult<void> full(WhisperRunParams params, std::span<const float> samples);
    int segment_count() const;
    int token_count(int segment) const;
    WhisperResult<std::string> token_text(int segment, int token) const;
    TokenData token_data(int segment, int token) const;

private:
    friend class WhisperModel;
    std::shared_ptr<detail::State> state_;
};

// The process-wide hooks; the last setter receives every run's reports.
// They cannot fail here (a mutex is never left poisoned), the Result keeps
// the caller's error path.
dravel_error::Result<void> set_progress_hook(std::function<void(int)> callback);
dravel_error::Result<void> set_abort_hook(std::function<bool()> callback);

// Routes whisper's log into target dravel_whisper::whisper_sys_log; once.
void install_log_hook();

// The hooks whisper calls (exposed for tests).
void progress_trampoline(int progress);
bool abort_trampoline();
void whisper_cpp_log_trampoline(int level, const char* text);
// How many times install_log_hook reached whisper (for tests).
int log_hook_installs();

} // namespace dravel_whisper
