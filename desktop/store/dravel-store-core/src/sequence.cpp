#include <dravel_error/utf8.hpp>
#include "dravel_store_core/sequence.hpp"

namespace dravel_store_core::sequence {

namespace {
thread_local LSeq::SuffixSource t_suffix_source;

char random_suffix_char()
{
    if (t_suffix_source) return t_suffix_source();
    thread_local std::mt19937 rng{std::random_device{}()};
    // 93 characters: '!' to '}'; '~' is reserved for "above everything".
    std::uniform_int_distribution<int> dist('!', '}');
    return static_cast<char>(dist(rng));
}

} // namespace

dravel_error::Result<std::string> LSeq::midpoint(const std::optional<std::string_view>& lower,
                                                 const std::optional<std::string_view>& upper)
{
    const std::string_view l = lower ? *lower : std::string_view("!");
    const std::string_view u = upper ? *upper : std::string_view("~");
    const std::size_t n = std::max(l.size(), u.size());
    std::string lx(l), ux(u);
    lx.append(n - l.size(), '!');
    ux.append(n - u.size(), '~');
    std::string r;
    bool stopped = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto lc = static_cast<unsigned char>(lx[i]);
        const auto uc = static_cast<unsigned char>(ux[i]);
        if (uc > lc) {
            const unsigned d = uc - lc;
            r.push_back(static_cast<char>(lc + d / 2));
            if (d >= 2) {
                stopped = true;
                break;
            }
        } else {
            r.push_back(static_cast<char>(lc));
        }
    }
    if (!stopped) r.push_back('O');
    if (!dravel_error::valid_utf8(r)) return dravel_error::fail("Invalid UTF-8 sequence");
    return r;
}

dravel_error::Result<LSeq> LSeq::between(const LSeq* lower, const LSeq* upper)
{
    std::optional<std::string_view> l, u;
    if (lower) l = lower->text();
    if (upper) u = upper->text();
    auto mid = midpoint(l, u);
    if (!mid) return dravel_error::Unexpected(mid.error());
    std::string key = std::move(*mid);
    for (int i = 0; i < 3; ++i) key.push_back(random_suffix_char());
    return LSeq(std::move(key));
}

LSeq LSeq::initial() { return *between(nullptr, nullptr); }

LSeq LSeq::next_after(LSeq& last)
{
    // Keys made here are ASCII, so the midpoint cannot fail.
    LSeq k = between(&last, nullptr).value_or(LSeq(last.text() + "O"));
    last = k;
    return k;
}

void LSeq::set_suffix_source_for_thread(SuffixSource source) { t_suffix_source = std::move(source); }

std::string LSeq::debug_text() const { return fmt::format("LSeq(\"{}\")", text_); }

namespace detail {
std::string optional_id_debug(const std::optional<std::string>& id)
{
    return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}
} // namespace detail

} // namespace dravel_store_core::sequence
