#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <dravel_error/error.hpp>
#include <dravel_log/log.hpp>

namespace dravel_store_core::sequence {

// An ordering key: compared byte by byte, shorter prefix first. Made keys use
// '!'..'}' only; '~' stands above every key and '!' alone below every key.
class LSeq {
public:
    LSeq() = default;
    explicit LSeq(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }

    // The deterministic part of `between`; fails on a midpoint that is not UTF-8.
    static dravel_error::Result<std::string> midpoint(const std::optional<std::string_view>& lower,
                                                      const std::optional<std::string_view>& upper);
    // The midpoint followed by a random three-character suffix.
    static dravel_error::Result<LSeq> between(const LSeq* lower, const LSeq* upper);
    static LSeq initial();
    // A key after `last`; `last` becomes the new key so repeated calls ascend.
    static LSeq next_after(LSeq& last);

    // Where tests need repeatable keys.
    using SuffixSource = std::function<char()>;
    static void set_suffix_source_for_thread(SuffixSource source);

    // "LSeq(\"text\")".
    std::string debug_text() const;

    friend auto operator<=>(const LSeq& a, const LSeq& b) { return a.text_.compare(b.text_) <=> 0; }
    friend bool operator==(const LSeq&, const LSeq&) = default;

private:
    std::string text_;
};

namespace detail {
inline const std::string& seq_text(const LSeq& s) { return s.text(); }
inline const std::string& seq_text(const std::string& s) { return s; }
} // namespace detail

// The entities of an id-keyed map in (seq, id) order. Works with any map whose
// entries are (id, entity) pairs and whose entities have a `seq` member.
template <class Map>
std::vector<const typename Map::value_type*> sort_by_seq(const Map& map)
{
    std::vector<const typename Map::value_type*> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(&entry);
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
        const std::string& sa = detail::seq_text(a->second.seq);
        const std::string& sb = detail::seq_text(b->second.seq);
        if (int c = sa.compare(sb); c != 0) return c < 0;
        return a->first < b->first;
    });
    return out;
}

template <class Map>
auto sort_scenes_by_seq(const Map& scenes) { return sort_by_seq(scenes); }
template <class Map>
auto sort_sources_by_seq(const Map& sources) { return sort_by_seq(sources); }

template <class Map>
struct Neighbours {
    const typename Map::mapped_type* previous = nullptr;
    const typename Map::mapped_type* scene = nullptr;
    const typename Map::mapped_type* next = nullptr;
};

template <class Map>
Neighbours<Map> scene_neighbours(const Map& scenes, std::string_view id)
{
    auto list = sort_by_seq(scenes);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->first != id) continue;
        Neighbours<Map> n;
        n.scene = &list[i]->second;
        if (i > 0) n.previous = &list[i - 1]->second;
        if (i + 1 < list.size()) n.next = &list[i + 1]->second;
        return n;
    }
    return {};
}

namespace detail {
inline LSeq as_lseq(const LSeq& s) { return s; }
inline LSeq as_lseq(const std::string& s) { return LSeq(s); }
std::string optional_id_debug(const std::optional<std::string>& id);
} // namespace detail

// The key for a scene placed right after `previous_id` or, without it, right
// before `following_id`.
template <class Map>
dravel_error::Result<LSeq> generate_lseq(const Map& scenes, const std::optional<std::string>& previous_id,
                                         const std::optional<std::string>& following_id)
{
    if (scenes.empty()) return LSeq::initial();
    auto list = sort_by_seq(scenes);
    auto find = [&](const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i]->first == id) return i;
        }
        return std::nullopt;
    };
    auto key_at = [&](std::size_t i) { return detail::as_lseq(list[i]->second.seq); };
    if (previous_id) {
        if (auto p = find(*previous_id)) {
            LSeq lower = key_at(*p);
            if (*p + 1 < list.size()) {
                LSeq upper = key_at(*p + 1);
                return LSeq::between(&lower, &upper);
            }
            return LSeq::between(&lower, nullptr);
        }
    } else if (following_id) {
        if (auto p = find(*following_id)) {
            LSeq upper = key_at(*p);
            if (*p > 0) {
                LSeq lower = key_at(*p - 1);
                return LSeq::between(&lower, &upper);
            }
            return LSeq::between(nullptr, &upper);
        }
    }
    constexpr std::string_view target = "dravel_store_core::sequence";
    DRAVEL_WARN(target, "Unable to generate lseq for sequence, dumping items information:");
    DRAVEL_WARN(target, " Previous ID: {}", detail::optional_id_debug(previous_id));
    DRAVEL_WARN(target, " Following ID: {}", detail::optional_id_debug(following_id));
    DRAVEL_WARN(target, " Items:");
    for (std::size_t i = 0; i < list.size(); ++i) {
        DRAVEL_WARN(target, "  - {}: \"{}\"", i, list[i]->first);
    }
    return dravel_error::fail("Unable to generate lseq for sequence");
}

} // namespace dravel_store_core::sequence
