#include <dravel_timeline_ops/change_text.hpp>

#include <optional>

#include <dravel_store_core/text.hpp>

namespace dravel_store::store::project::media::transcription {

using dravel_interval_utils::Tick;
using dravel_interval_utils::to_ticks;

dravel_error::Result<std::vector<TranscriptionSegment>> change_text(std::string new_text,
                                                                    const Transcription& transcription, Tick start,
                                                                    Tick end)
{
    std::vector<TranscriptionSegment> out;
    out.reserve(transcription.segments.size());
    std::vector<const TranscriptionToken*> removed;
    std::optional<std::pair<std::size_t, std::size_t>> injection;
    for (std::size_t si = 0; si < transcription.segments.size(); ++si) {
        TranscriptionSegment kept;
        for (const TranscriptionToken& token : transcription.segments[si].tokens) {
            const bool inside = to_ticks(token.start) >= start && to_ticks(token.end) <= end;
            if (!inside) {
                kept.tokens.push_back(token);
                continue;
            }
            if (!injection) injection = std::pair{si, kept.tokens.size()};
            removed.push_back(&token);
        }
        out.push_back(std::move(kept));
    }
    if (!injection) return tl::unexpected(dravel_error::Error(std::string(kNoInjectionPoint)));

    const std::vector<std::string> words = dravel_store_core::text::split_whitespace(new_text);
    std::vector<TranscriptionToken> tokens;
    tokens.reserve(words.size());
    if (words.size() == removed.size()) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            tokens.push_back({words[k], removed[k]->start, removed[k]->end});
        }
    } else if (!words.empty()) {
        const double s = removed.front()->start;
        const double e = removed.back()->end;
        const double step = (e - s) / static_cast<double>(words.size());
        for (std::size_t k = 0; k < words.size(); ++k) {
            const double token_start = static_cast<double>(k) * step + s;
            tokens.push_back({words[k], token_start, step + token_start});
        }
    }
    auto& target = out[injection->first].tokens;
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(injection->second), tokens.begin(), tokens.end());
    return out;
}

} // namespace dravel_store::store::project::media::transcription
