#include "dravel_store_core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace dravel_store_core::text {

namespace {
struct CodePoint {
    UChar32 c;
    std::size_t begin;
    std::size_t end;
};

std::vector<CodePoint> decode(std::string_view s)
{
    std::vector<CodePoint> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        out.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
    }
    return out;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }
} // namespace

std::vector<std::string> split_whitespace(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t word_start = std::string_view::npos;
    for (const auto& cp : decode(text)) {
        if (is_space(cp.c)) {
            if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start, cp.begin - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = cp.begin;
        }
    }
    if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
    return words;
}

std::string_view trim(std::string_view text)
{
    auto cps = decode(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_space(cps[first].c)) ++first;
    while (last > first && is_space(cps[last - 1].c)) --last;
    if (first == last) return text.substr(0, 0);
    return text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin);
}

std::optional<std::int32_t> parse_i32(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > 2147483648LL) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

} // namespace dravel_store_core::text

namespace dravel_store::store::project::utils::scene_names {

using namespace dravel_store_core::text;

std::optional<std::int32_t> scene_name_number(std::string_view prefix, std::string_view name)
{
    const std::string_view p = trim(prefix);
    if (name.size() < p.size() || name.substr(0, p.size()) != p) return std::nullopt;
    auto words = split_whitespace(trim(name));
    if (words.empty()) return std::nullopt;
    return parse_i32(words.back());
}

std::string generate_scene_name(const std::optional<std::string>& base, const std::vector<std::string>& existing)
{
    std::string prefix = "Scene";
    std::int64_t start = 1;
    if (base) {
        const std::string_view s = trim(*base);
        auto cps = decode(s);
        // The run of numeric characters that ends at the last numeric one.
        std::ptrdiff_t last = -1;
        for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(cps.size()) - 1; i >= 0; --i) {
            if (cps[i].c >= 0 && u_getNumericValue(cps[i].c) != U_NO_NUMERIC_VALUE) {
                last = i;
                break;
            }
        }
        if (last < 0) {
            prefix = std::string(s) + " ";
        } else {
            std::ptrdiff_t first = last;
            while (first > 0 && cps[first - 1].c >= 0 && u_getNumericValue(cps[first - 1].c) != U_NO_NUMERIC_VALUE) {
                --first;
            }
            prefix = std::string(s.substr(0, cps[first].begin));
            auto run = s.substr(cps[first].begin, cps[last].end - cps[first].begin);
            start = parse_i32(run).value_or(1);
        }
    }
    std::int64_t highest = 1;
    bool found = false;
    for (const auto& name : existing) {
        if (auto n = scene_name_number(prefix, name)) {
            highest = found ? std::max<std::int64_t>(highest, *n) : *n;
            found = true;
        }
    }
    if (!found) highest = 1;
    // Computed in 64 bits so that a name numbered 2147483647 yields 2147483648
    // rather than wrapping to a negative number.
    const std::int64_t next = std::max(start, highest) + 1;
    if (!base) return "Scene " + std::to_string(next);
    return prefix + std::to_string(next);
}

} // namespace dravel_store::store::project::utils::scene_names

namespace dravel_store::store::project::media::transcription {

dravel_error::Result<std::vector<std::string>> weighted_split(std::string_view text, const std::vector<double>& durations)
{
    if (durations.size() == 1) return std::vector<std::string>{std::string(text)};
    if (durations.empty()) return dravel_error::fail("No durations provided");
    double total = -0.0;
    for (double d : durations) total += d;
    if (total == 0.0) return dravel_error::fail("Total duration is 0");

    const auto words = dravel_store_core::text::split_whitespace(text);
    const std::size_t n = words.size();
    std::vector<std::uint64_t> counts;
    counts.reserve(durations.size());
    for (double d : durations) {
        const double share = (d / total) * static_cast<double>(n);
        std::uint64_t c = 0;
        if (std::isnan(share) || share <= 0) {
            c = 0;
        } else if (share >= 18446744073709551616.0) {
            c = std::numeric_limits<std::uint64_t>::max();
        } else {
            c = static_cast<std::uint64_t>(share);
        }
        counts.push_back(c);
    }
    auto sum = [&] {
        std::uint64_t s = 0;
        for (auto c : counts) s += c;  // bounded by n plus rounding: no overflow for real texts
        return s;
    };
    for (std::uint64_t s = sum(); s < n; s = sum()) {
        std::size_t best = 0;
        double best_score = -INFINITY;
        for (std::size_t i = 0; i < durations.size(); ++i) {
            const double score =
                durations[i] / (total + 1.0) - static_cast<double>(counts[i]) / (static_cast<double>(s) + 1.0);
            if (score > best_score) {
                best_score = score;
                best = i;
            }
        }
        ++counts[best];
    }
    std::vector<std::string> pieces;
    pieces.reserve(durations.size());
    std::size_t next = 0;
    for (auto c : counts) {
        std::string piece;
        // Negative durations can ask for more words than there are: stop at the end.
        for (std::uint64_t k = 0; k < c && next < n; ++k, ++next) {
            if (!piece.empty()) piece += ' ';
            piece += words[next];
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace dravel_store::store::project::media::transcription
