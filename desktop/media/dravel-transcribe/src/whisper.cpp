#include "dravel_transcribe/whisper.hpp"

#include <cmath>

#include <dravel_log/log.hpp>

namespace dravel_transcribe::whisper {

namespace {
constexpr const char* kTarget = "dravel_transcribe::whisper";
constexpr double kRate = 16000.0;
constexpr std::size_t kBatch = 480'000;

bool is_unicode_space(std::string_view s, std::size_t at, std::size_t& len)
{
    const auto c = static_cast<unsigned char>(s[at]);
    len = 1;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    auto starts = [&](std::string_view p) {
        if (s.substr(at, p.size()) == p) {
            len = p.size();
            return true;
        }
        return false;
    };
    // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
    if (starts("\xC2\x85") || starts("\xC2\xA0") || starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") ||
        starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
        return true;
    }
    if (at + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[at + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(s[at + 2]);
        if (c2 >= 0x80 && c2 <= 0x8A) {
            len = 3;
            return true;
        }
    }
    return false;
}

std::string trim_unicode(std::string s)
{
    std::size_t len = 0;
    std::size_t start = 0;
    while (start < s.size() && is_unicode_space(s, start, len)) start += len;
    s.erase(0, start);
    // Trailing: scan forward, remember where the last run of spaces starts.
    std::size_t i = 0, cut = s.size();
    bool in_space = false;
    while (i < s.size()) {
        if (is_unicode_space(s, i, len)) {
            if (!in_space) cut = i;
            in_space = true;
            i += len;
        } else {
            in_space = false;
            cut = s.size();
            ++i;
        }
    }
    if (in_space) s.erase(cut);
    return s;
}

} // namespace

namespace detail {

SpeechLayout cut_and_glue(std::span<const float> samples, const std::vector<dravel_interval_utils::Interval>& ranges)
{
    using dravel_interval_utils::to_ticks;
    SpeechLayout out;
    out.original = dravel_interval_utils::grow_segments(ranges, dravel_interval_utils::duration_to_ticks(0, 50'000'000));
    const double count = static_cast<double>(samples.size());
    for (const auto& r : out.original) {
        double first = static_cast<double>(r.start) / 10000.0 * kRate;
        double last = static_cast<double>(r.end) / 10000.0 * kRate;
        first = std::max(first, 0.0);
        if (std::isnan(last) || last > count) last = count;
        const auto a = static_cast<std::size_t>(std::min(first, count));
        const auto b = std::max(a, static_cast<std::size_t>(last));
        const double before = static_cast<double>(out.speech.size());
        out.speech.insert(out.speech.end(), samples.begin() + static_cast<std::ptrdiff_t>(a),
                          samples.begin() + static_cast<std::ptrdiff_t>(b));
        out.retimed.push_back({to_ticks(before / kRate), to_ticks(static_cast<double>(out.speech.size()) / kRate)});
    }
    return out;
}

std::optional<Piece> retime(const SpeechLayout& layout, std::string text, std::int64_t t0, std::int64_t t1)
{
    using dravel_interval_utils::to_ticks;
    const auto start = to_ticks(static_cast<double>(t0) / 100.0);
    const auto end = to_ticks(static_cast<double>(t1) / 100.0);
    for (std::size_t i = 0; i < layout.retimed.size(); ++i) {
        const auto& r = layout.retimed[i];
        if (r.start <= start && r.end > start) {
            const auto offset = layout.original[i].start - r.start;
            return Piece{std::move(text), static_cast<double>(start + offset) / 10000.0,
                         static_cast<double>(end + offset) / 10000.0};
        }
    }
    if (!layout.retimed.empty() && start >= layout.retimed.back().end) {
        // Past the speech: whisper may time a last token beyond the audio.
        const double at = static_cast<double>(layout.original.back().end) / 10000.0;
        return Piece{std::move(text), at, at};
    }
    return std::nullopt;
}

bool is_marker(std::string_view text)
{
    return text.starts_with("[_TT") || text.starts_with("[_BEG_]") || text.starts_with("[_END_]");
}

std::vector<TranscriptionToken> join_words(const std::vector<Piece>& pieces)
{
    std::vector<TranscriptionToken> words;
    for (const auto& p : pieces) {
        if (words.empty() || p.text.starts_with(' ')) {
            words.push_back({p.text, p.start, p.end});
            continue;
        }
        auto& w = words.back();
        if (p.start > w.end + 0.5) continue;
        w.text += p.text;
        w.end = p.end;
    }
    for (auto& w : words) w.text = trim_unicode(std::move(w.text));
    return words;
}

dravel_error::Result<std::vector<float>> collect_all(const SampleSource& source)
{
    std::vector<float> all;
    std::vector<float> batch(kBatch);
    for (;;) {
        auto n = source(batch);
        if (!n) return dravel_error::Unexpected(n.error());
        all.insert(all.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(std::min(*n, kBatch)));
        if (*n < kBatch) break;
    }
    return all;
}

} // namespace detail

WhisperTranscriber::WhisperTranscriber(dravel_vad::silero::SileroVad vad, dravel_whisper::WhisperModel model,
                                       dravel_whisper::WhisperDecodeState state)
    : vad_(std::move(vad)), model_(std::move(model)), state_(std::move(state))
{
}

dravel_error::Result<WhisperTranscriber> WhisperTranscriber::create(const std::filesystem::path& whisper_model_path,
                                                                    const std::filesystem::path& silero_vad_model_path)
{
    dravel_whisper::install_log_hook();
    dravel_whisper::ModelLoadParams params;
    params.use_gpu = true;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_mem_size = 134'217'728;
    auto model = dravel_whisper::WhisperModel::load(whisper_model_path, params);
    if (!model) return dravel_error::fail(model.error().to_error());
    auto state = model->create_state();
    if (!state) return dravel_error::fail(state.error().to_error());
    auto vad = dravel_vad::silero::SileroVad::create(silero_vad_model_path);
    if (!vad) return dravel_error::Unexpected(vad.error());
    return WhisperTranscriber(std::move(*vad), std::move(*model), std::move(*state));
}

dravel_error::Result<std::vector<TranscriptionSegment>> WhisperTranscriber::transcribe(
    const SampleSource& source, std::function<void(float)> on_progress, std::function<bool()> is_cancelled)
{
    auto samples = detail::collect_all(source);
    if (!samples) return dravel_error::Unexpected(samples.error());
    if (is_cancelled && is_cancelled()) return dravel_error::fail("Transcription aborted");
    auto ranges = vad_.detect(*samples);
    if (!ranges) return dravel_error::Unexpected(ranges.error());
    const auto layout = detail::cut_and_glue(*samples, *ranges);

    dravel_whisper::WhisperRunParams params(1);
    params.set_token_timestamps(true);
    params.set_language(std::nullopt);
    if (auto r = dravel_whisper::set_progress_hook([on_progress](int percent) {
            if (on_progress) on_progress(static_cast<float>(percent) / 100.0f);
        });
        !r) {
        DRAVEL_ERROR(kTarget, "Failed to set whisper progress callback: {}", r.error().display());
    }
    if (auto r = dravel_whisper::set_abort_hook([is_cancelled] { return is_cancelled ? is_cancelled() : false; }); !r) {
        DRAVEL_ERROR(kTarget, "Failed to set whisper abort callback: {}", r.error().display());
    }
    if (auto r = state_.full(std::move(params), layout.speech); !r) return dravel_error::fail(r.error().to_error());

    std::vector<TranscriptionSegment> segments;
    for (int s = 0; s < state_.segment_count(); ++s) {
        std::vector<detail::Piece> pieces;
        for (int t = 0; t < state_.token_count(s); ++t) {
            auto text = state_.token_text(s, t);
            // A piece can end inside a multi-byte character: it is skipped.
            if (!text) continue;
            if (detail::is_marker(*text)) continue;
            const auto data = state_.token_data(s, t);
            auto piece = detail::retime(layout, std::move(*text), data.t0, data.t1);
            if (!piece) return dravel_error::fail("retimed_time is not in any retimed_vad segment");
            pieces.push_back(std::move(*piece));
        }
        segments.push_back(TranscriptionSegment{detail::join_words(pieces)});
    }
    return segments;
}

} // namespace dravel_transcribe::whisper
