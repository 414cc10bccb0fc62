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

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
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
    if (!valid_utf8(r)) return dravel_error::fail("Invalid UTF-8 sequence");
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
