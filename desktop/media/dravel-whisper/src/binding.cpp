#include "dravel_whisper/binding.hpp"

#include <mutex>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

#include <whisper.h>

namespace dravel_whisper {

namespace detail {
struct Context {
    whisper_context* ctx = nullptr;
    ~Context()
    {
        if (ctx != nullptr) whisper_free(ctx);
    }
};
struct State {
    std::shared_ptr<Context> model;
    whisper_state* state = nullptr;
    ~State()
    {
        if (state != nullptr) whisper_free_state(state);
    }
};
struct Params {
    whisper_full_params params;
    std::string language;
};
} // namespace detail

namespace {

constexpr const char* kLogTarget = "dravel_whisper::whisper_sys_log";

template <class F>
struct Slot {
    std::mutex mutex;
    F callback;
};

Slot<std::function<void(int)>>& progress_slot()
{
    static Slot<std::function<void(int)>> s;
    return s;
}

Slot<std::function<bool()>>& abort_slot()
{
    static Slot<std::function<bool()>> s;
    return s;
}

void progress_c(whisper_context*, whisper_state*, int progress, void*) { progress_trampoline(progress); }
bool abort_c(void*) { return abort_trampoline(); }
void log_c(ggml_log_level level, const char* text, void*) { whisper_cpp_log_trampoline(static_cast<int>(level), text); }

WhisperBindingError error(WhisperBindingErrorKind kind) { return WhisperBindingError{kind, std::nullopt, 0, 0, 0}; }

// Offset of the first byte that is not valid UTF-8, and the length of the bad
// sequence (none when the text ends inside a character).
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> utf8_problem(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return std::pair{i, std::optional<std::size_t>(1)};
        std::size_t k = 1;
        for (; k < n; ++k) {
            if (i + k >= s.size()) return std::pair{i, std::optional<std::size_t>()};
            const auto cc = static_cast<unsigned char>(s[i + k]);
            bool ok = (cc & 0xC0) == 0x80;
            if (k == 1 && n == 3 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F))) ok = false;
            if (k == 1 && n == 4 && ((c == 0xF0 && cc < 0x90) || (c == 0xF4 && cc > 0x8F))) ok = false;
            if (!ok) return std::pair{i, std::optional<std::size_t>(k)};
        }
        i += n;
    }
    return std::nullopt;
}

std::atomic<int> g_log_installs{0};

} // namespace

std::string WhisperBindingError::text() const
{
    switch (kind) {
    case WhisperBindingErrorKind::InitError: return "Failed to create a new whisper context.";
    case WhisperBindingErrorKind::UnableToCalculateSpectrogram: return "Failed to calculate the spectrogram for some reason.";
    case WhisperBindingErrorKind::FailedToEncode: return "Failed to run the encoder.";
    case WhisperBindingErrorKind::FailedToDecode: return "Failed to run the decoder.";
    case WhisperBindingErrorKind::InvalidUtf8:
        if (error_len) {
            return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.", valid_up_to, *error_len);
        }
        return fmt::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", valid_up_to);
    case WhisperBindingErrorKind::NullByteInString:
        return fmt::format("A null byte was detected in a user-provided string. Index: {}", idx);
    case WhisperBindingErrorKind::NullPointer: return "Whisper returned a null pointer.";
    case WhisperBindingErrorKind::GenericError:
        return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    case WhisperBindingErrorKind::NoSamples: return "Input sample buffer was empty.";
    }
    return "Unknown whisper error.";
}

WhisperResult<WhisperModel> WhisperModel::load(const std::filesystem::path& path, const ModelLoadParams& params)
{
    const std::string text = path.string();
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
        auto e = error(WhisperBindingErrorKind::NullByteInString);
        e.idx = nul;
        return tl::unexpected(e);
    }
    whisper_context_params p = whisper_context_default_params();
    p.use_gpu = params.use_gpu;
    p.flash_attn = params.flash_attn;
    p.gpu_device = params.gpu_device;
    p.dtw_token_timestamps = params.dtw_token_timestamps;
    p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    p.dtw_n_top = -1;
    p.dtw_aheads = whisper_aheads{0, nullptr};
    p.dtw_mem_size = params.dtw_mem_size;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(text.c_str(), p);
    if (ctx == nullptr) return tl::unexpected(error(WhisperBindingErrorKind::InitError));
    WhisperModel m;
    m.context_ = std::make_shared<detail::Context>();
    m.context_->ctx = ctx;
    return m;
}

WhisperResult<WhisperDecodeState> WhisperModel::create_state() const
{
    whisper_state* st = whisper_init_state(context_->ctx);
    if (st == nullptr) return tl::unexpected(error(WhisperBindingErrorKind::InitError));
    WhisperDecodeState s;
    s.state_ = std::make_shared<detail::State>();
    s.state_->model = context_;
    s.state_->state = st;
    return s;
}

WhisperRunParams::WhisperRunParams(int best_of) : params_(std::make_unique<detail::Params>())
{
    params_->params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params_->params.greedy.best_of = best_of;
    params_->params.progress_callback = progress_c;
    params_->params.progress_callback_user_data = nullptr;
    params_->params.abort_callback = abort_c;
    params_->params.abort_callback_user_data = nullptr;
}
WhisperRunParams::WhisperRunParams(WhisperRunParams&&) noexcept = default;
WhisperRunParams& WhisperRunParams::operator=(WhisperRunParams&&) noexcept = default;
WhisperRunParams::~WhisperRunParams() = default;

void WhisperRunParams::set_token_timestamps(bool on) { params_->params.token_timestamps = on; }

void WhisperRunParams::set_language(std::optional<std::string> code)
{
    if (!code) {
        params_->params.language = nullptr;
        return;
    }
    params_->language = std::move(*code);
    params_->params.language = params_->language.c_str();
}

WhisperResult<void> WhisperDecodeState::full(WhisperRunParams params, std::span<const float> samples)
{
    if (samples.empty()) return tl::unexpected(error(WhisperBindingErrorKind::NoSamples));
    const int rc = whisper_full_with_state(state_->model->ctx, state_->state, params.params_->params, samples.data(),
                                           static_cast<int>(samples.size()));
    switch (rc) {
    case 0: return {};
    case -1: return tl::unexpected(error(WhisperBindingErrorKind::UnableToCalculateSpectrogram));
    case 7: return tl::unexpected(error(WhisperBindingErrorKind::FailedToEncode));
    case 8: return tl::unexpected(error(WhisperBindingErrorKind::FailedToDecode));
    default: {
        auto e = error(WhisperBindingErrorKind::GenericError);
        e.code = rc;
        return tl::unexpected(e);
    }
    }
}

int WhisperDecodeState::segment_count() const { return whisper_full_n_segments_from_state(state_->state); }

int WhisperDecodeState::token_count(int segment) const
{
    return whisper_full_n_tokens_from_state(state_->state, segment);
}

WhisperResult<std::string> WhisperDecodeState::token_text(int segment, int token) const
{
    const char* text = whisper_full_get_token_text_from_state(state_->model->ctx, state_->state, segment, token);
    if (text == nullptr) return tl::unexpected(error(WhisperBindingErrorKind::NullPointer));
    std::string out(text);
    if (auto bad = utf8_problem(out)) {
        auto e = error(WhisperBindingErrorKind::InvalidUtf8);
        e.valid_up_to = bad->first;
        e.error_len = bad->second;
        return tl::unexpected(e);
    }
    return out;
}

TokenData WhisperDecodeState::token_data(int segment, int token) const
{
    const whisper_token_data d = whisper_full_get_token_data_from_state(state_->state, segment, token);
    return TokenData{d.id, d.tid, d.p, d.plog, d.pt, d.ptsum, d.t0, d.t1, d.t_dtw, d.vlen};
}

dravel_error::Result<void> set_progress_hook(std::function<void(int)> callback)
{
    auto& slot = progress_slot();
    std::lock_guard lock(slot.mutex);
    slot.callback = std::move(callback);
    return {};
}

dravel_error::Result<void> set_abort_hook(std::function<bool()> callback)
{
    auto& slot = abort_slot();
    std::lock_guard lock(slot.mutex);
    slot.callback = std::move(callback);
    return {};
}

void progress_trampoline(int progress)
{
    auto& slot = progress_slot();
    // Never wait: a report that comes while the hook is replaced is dropped.
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (slot.callback) slot.callback(progress);
}

bool abort_trampoline()
{
    auto& slot = abort_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    return slot.callback ? slot.callback() : false;
}

void whisper_cpp_log_trampoline(int level, const char* text)
{
    if (text == nullptr) {
        DRAVEL_ERROR(kLogTarget, "whisper_cpp_log_trampoline: text is nullptr");
        return;
    }
    std::string s(text);
    // Invalid sequences become U+FFFD.
    std::string clean;
    for (std::size_t i = 0; i < s.size();) {
        auto bad = utf8_problem(std::string_view(s).substr(i));
        if (!bad) {
            clean.append(s, i, std::string::npos);
            break;
        }
        clean.append(s, i, bad->first);
        clean += "\xEF\xBF\xBD";
        i += bad->first + bad->second.value_or(s.size() - i - bad->first);
    }
    const auto b = clean.find_first_not_of(" \t\r\n\f\v");
    const auto e = clean.find_last_not_of(" \t\r\n\f\v");
    const std::string trimmed = b == std::string::npos ? std::string() : clean.substr(b, e - b + 1);
    switch (level) {
    case 1: DRAVEL_DEBUG(kLogTarget, "{}", trimmed); break;
    case 2: DRAVEL_INFO(kLogTarget, "{}", trimmed); break;
    case 3: DRAVEL_WARN(kLogTarget, "{}", trimmed); break;
    case 4: DRAVEL_ERROR(kLogTarget, "{}", trimmed); break;
    default: DRAVEL_WARN(kLogTarget, "whisper_cpp_log_trampoline: unknown log level {}: message: {}", level, trimmed); break;
    }
}

void install_log_hook()
{
    static std::once_flag once;
    std::call_once(once, [] {
        whisper_log_set(log_c, nullptr);
        g_log_installs.fetch_add(1);
    });
}

int log_hook_installs() { return g_log_installs.load(); }

} // namespace dravel_whisper
