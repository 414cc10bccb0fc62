#include "dravel_json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "document.hpp"
#include "position.hpp"

namespace dravel_json {

namespace detail {

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, offset - line_start};
}

std::string at_text(std::string_view text, std::size_t offset)
{
    auto [line, column] = line_column(text, offset);
    return fmt::format(" at line {} column {}", line, column);
}

namespace {

// Bytes that end a plain run inside a string: the quote, the backslash,
// control characters and the lead bytes of multi-byte sequences.
constexpr auto string_stop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    for (int c = 0x80; c < 0x100; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

// Slack behind the string text, so a run can be copied 16 bytes at a time.
constexpr std::size_t kTextSlack = 16;

struct SyntaxError {
    const char* what;
    std::size_t pos;  // offending byte; text.size() at the end of input
};

// The children of the containers being parsed. Nodes made by the parser own
// nothing (their storage is the document's), so they are moved as bytes and
// never destroyed here.
template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { std::free(p_); }

    std::size_t size() const { return n_; }
    T* at(std::size_t i) { return p_ + i; }
    // An unconstructed slot at the top.
    std::size_t push()
    {
        if (n_ == cap_) grow();
        return n_++;
    }
    void pop_to(std::size_t mark) { n_ = mark; }

private:
    void grow()
    {
        std::size_t cap = cap_ ? cap_ * 2 : 64;
        void* p = std::realloc(static_cast<void*>(p_), cap * sizeof(T));
        if (!p) throw std::bad_alloc();
        p_ = static_cast<T*>(p);
        cap_ = cap;
    }

    T* p_ = nullptr;
    std::size_t n_ = 0;
    std::size_t cap_ = 0;
};

} // namespace

class Parser {
public:
    Parser(std::string_view text, Road road)
        : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), road_(road),
          doc_(Document::create(text.size() + kTextSlack)), text_out_(doc_->text())
    {
    }

    bool run(Value& out)
    {
        skip_ws();
        if (!parse_value(out, 0)) return false;
        skip_ws();
        if (p_ != end_) return fail("trailing characters");
        adopt_root(out);
        return true;
    }

    SyntaxError error() const { return err_; }

private:
    bool fail(const char* what) { return fail_at(what, static_cast<std::size_t>(p_ - begin_)); }
    bool fail_at(const char* what, std::size_t pos)
    {
        err_ = SyntaxError{what, pos};
        return false;
    }

    // The root takes the document over; a root without containers needs none.
    void adopt_root(Value& out)
    {
        if (out.kind_ == Kind::String) {
            const std::uint32_t end = out.end_;
            out.kind_ = Kind::Null;  // its text is the document's
            out = Value::string(std::string_view(out.s_.data(), out.s_.size()));
            out.end_ = end;
        }
        if (out.kind_ == Kind::Array || out.kind_ == Kind::Object) {
            RootHeader::of(out.kind_ == Kind::Array ? static_cast<const void*>(out.a_.p_)
                                                    : static_cast<const void*>(out.o_.p_))
                ->document = doc_.release();
        }
    }

    void skip_ws()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }

    std::uint32_t offset() const { return static_cast<std::uint32_t>(p_ - begin_); }

    bool literal(const char* word, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ != word[i]) return fail("expected a value");
            ++p_;
        }
        return true;
    }

    static void set_scalar(Value& out, Kind kind, std::uint64_t bits)
    {
        out.kind_ = kind;
        out.u_ = bits;
    }

    // `out` is a null on entry; on success it holds the value, made of the
    // document's storage.
    bool parse_value(Value& out, int depth)
    {
        if (p_ == end_) return fail("unexpected end of input");
        switch (*p_) {
        case 'n':
            if (!literal("null", 4)) return false;
            break;
        case 't':
            if (!literal("true", 4)) return false;
            out.kind_ = Kind::Bool;
            out.b_ = true;
            break;
        case 'f':
            if (!literal("false", 5)) return false;
            out.kind_ = Kind::Bool;
            out.b_ = false;
            break;
        case '"': {
            const char* text = nullptr;
            std::size_t len = 0;
            if (!parse_string(text, len)) return false;
            new (&out.s_) String(String::Borrow{}, text, len);
            out.kind_ = Kind::String;
            break;
        }
        case '[':
            if (!parse_array(out, depth + 1)) return false;
            break;
        case '{':
            if (!parse_object(out, depth + 1)) return false;
            break;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                if (!parse_number(out)) return false;
                break;
            }
            return fail("expected a value");
        }
        out.end_ = offset();
        return true;
    }

    // Room for a container's items; the root's come behind its header.
    template <class T>
    T* items_storage(std::size_t count, int depth, Kind kind)
    {
        if (depth != 1) return count ? static_cast<T*>(doc_->allocate(count * sizeof(T))) : nullptr;
        auto* header = static_cast<RootHeader*>(doc_->allocate(sizeof(RootHeader) + count * sizeof(T)));
        header->document = nullptr;  // set when the parse succeeds
        header->count = static_cast<std::uint32_t>(count);
        header->kind = kind;
        header->touched = false;
        return reinterpret_cast<T*>(header + 1);
    }

    template <class T>
    static void set_list(List<T>& list, T* items, std::size_t count, int depth)
    {
        new (&list) List<T>();
        list.p_ = items;
        list.size_ = static_cast<std::uint32_t>(count);
        list.cap_ = depth == 1 ? List<T>::kDocument : List<T>::kBorrowed;
    }

    bool parse_array(Value& out, int depth)
    {
        if (depth > max_depth()) return fail("nesting too deep");
        ++p_;  // [
        const std::size_t mark = items_.size();
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                // items_ may grow while the element is parsed: an index, not a pointer.
                const std::size_t slot = items_.push();
                Value v;
                if (!parse_value(v, depth)) {
                    items_.pop_to(slot);
                    return false;
                }
                std::memcpy(static_cast<void*>(items_.at(slot)), static_cast<const void*>(&v), sizeof(Value));
                v.kind_ = Kind::Null;
                skip_ws();
                if (p_ == end_) return fail("unexpected end of input");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                return fail("expected `,` or `]`");
            }
        }
        const std::size_t count = items_.size() - mark;
        Value* items = items_storage<Value>(count, depth, Kind::Array);
        if (count) std::memcpy(static_cast<void*>(items), static_cast<const void*>(items_.at(mark)), count * sizeof(Value));
        items_.pop_to(mark);
        set_list(out.a_, items, count, depth);
        out.kind_ = Kind::Array;
        return true;
    }

    bool parse_object(Value& out, int depth)
    {
        if (depth > max_depth()) return fail("nesting too deep");
        ++p_;  // {
        const std::size_t mark = members_.size();
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                skip_ws();
                if (p_ == end_) return fail("unexpected end of input");
                if (*p_ != '"') return fail("expected a member name in double quotes");
                const char* key = nullptr;
                std::size_t key_len = 0;
                if (!parse_string(key, key_len)) return false;
                skip_ws();
                if (p_ == end_) return fail("unexpected end of input");
                if (*p_ != ':') return fail("expected `:`");
                ++p_;
                skip_ws();
                // members_ may grow while the value is parsed: an index, not a pointer.
                const std::size_t slot = members_.push();
                Value v;
                if (!parse_value(v, depth)) {
                    members_.pop_to(slot);
                    return false;
                }
                Member* m = members_.at(slot);
                new (&m->key) String(String::Borrow{}, key, key_len);
                std::memcpy(static_cast<void*>(&m->value), static_cast<const void*>(&v), sizeof(Value));
                v.kind_ = Kind::Null;
                skip_ws();
                if (p_ == end_) return fail("unexpected end of input");
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                return fail("expected `,` or `}`");
            }
        }
        std::size_t count = members_.size() - mark;
        Member* first = members_.at(mark);
        bool sorted = true;
        for (std::size_t i = 1; i < count && sorted; ++i) sorted = first[i - 1].key < first[i].key;
        Member* items = nullptr;
        if (sorted || road_ != Road::Tree) {
            items = items_storage<Member>(count, depth, Kind::Object);
            if (count) std::memcpy(static_cast<void*>(items), static_cast<const void*>(first), count * sizeof(Member));
        } else {
            count = normalise(first, count);
            items = items_storage<Member>(count, depth, Kind::Object);
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(static_cast<void*>(items + i), static_cast<const void*>(first + order_[i]), sizeof(Member));
            sorted = true;
        }
        members_.pop_to(mark);
        set_list(out.o_, items, count, depth);
        out.kind_ = Kind::Object;
        out.sorted_ = sorted;
        return true;
    }

    // Value-tree shape: sorted by name bytes, the last of a repeated name
    // wins. Leaves the chosen members' indexes in order_; returns their count.
    std::size_t normalise(const Member* members, std::size_t count)
    {
        order_.resize(count);
        for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return members[a].key < members[b].key; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < count;) {
            std::size_t run_end = i + 1;
            while (run_end < count && members[order_[run_end]].key == members[order_[i]].key) ++run_end;
            order_[out++] = order_[run_end - 1];
            i = run_end;
        }
        order_.resize(out);
        return out;
    }

    bool parse_number(Value& out)
    {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) return fail("unexpected end of input");
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail("invalid number");
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return fail("invalid number");
        }
        const char* int_end = p_;
        bool is_float = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_) return fail("unexpected end of input");
            if (!(*p_ >= '0' && *p_ <= '9')) return fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return fail("unexpected end of input");
            if (!(*p_ >= '0' && *p_ <= '9')) return fail("invalid number");
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (!is_float) {
            const char* digits = start + (negative ? 1 : 0);
            std::uint64_t mag = 0;
            bool fits = int_end - digits <= 19;  // up to 19 digits cannot overflow
            if (fits) {
                for (const char* d = digits; d != int_end; ++d) mag = mag * 10 + static_cast<std::uint64_t>(*d - '0');
            } else {
                fits = std::from_chars(digits, int_end, mag).ec == std::errc();
            }
            if (fits) {
                if (!negative) {
                    set_scalar(out, Kind::U64, mag);
                    return true;
                }
                if (mag == 0) {
                    // "-0" keeps its sign as a float rather than losing it.
                    out.kind_ = Kind::F64;
                    out.f_ = -0.0;
                    return true;
                }
                if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                    set_scalar(out, Kind::I64, 0 - mag);
                    return true;
                }
            }
            // Too wide for 64 bits: held as the nearest float.
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is an error.
            std::string copy(start, p_);
            d = std::strtod(copy.c_str(), nullptr);
            if (std::isinf(d)) return fail_at("number out of range", static_cast<std::size_t>(start - begin_));
        } else if (r.ec != std::errc() || r.ptr != p_) {
            return fail_at("invalid number", static_cast<std::size_t>(start - begin_));
        }
        out.kind_ = Kind::F64;
        out.f_ = d;
        return true;
    }

    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool read_hex4(unsigned& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return fail("unexpected end of input");
            int h = hex_digit(*p_);
            if (h < 0) return fail("invalid escape");
            out = out * 16 + static_cast<unsigned>(h);
            ++p_;
        }
        return true;
    }

    static char* append_utf8(char* s, unsigned cp)
    {
        if (cp < 0x80) {
            *s++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *s++ = static_cast<char>(0xC0 | (cp >> 6));
            *s++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *s++ = static_cast<char>(0xE0 | (cp >> 12));
            *s++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *s++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *s++ = static_cast<char>(0xF0 | (cp >> 18));
            *s++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *s++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *s++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    }

    // Length of the valid UTF-8 sequence at p_ (lead byte >= 0x80), or 0.
    std::size_t utf8_sequence() const
    {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(p_[i]); };
        std::size_t left = static_cast<std::size_t>(end_ - p_);
        unsigned char c = b(0);
        auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
            if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
            if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
            return 4;
        }
        return 0;
    }

    // Unescapes the string at p_ into the document's text buffer. The text
    // never grows by unescaping, so the buffer (as long as the whole input)
    // always has room; runs are copied 16 bytes at a time into its slack.
    bool parse_string(const char*& text, std::size_t& len)
    {
        ++p_;  // opening quote
        char* const start = text_out_;
        char* out = text_out_;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
#endif
        for (;;) {
            for (;;) {
#if defined(__SSE2__)
                if (end_ - p_ >= 16) {
                    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
                    // Signed compare: control characters and every byte >= 0x80.
                    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, backslash)),
                                                      _mm_cmplt_epi8(c, space));
                    const int mask = _mm_movemask_epi8(stop);
                    if (mask) {
                        const int n = __builtin_ctz(static_cast<unsigned>(mask));
                        p_ += n;
                        out += n;
                        break;
                    }
                    p_ += 16;
                    out += 16;
                    continue;
                }
#endif
                while (p_ != end_ && !string_stop[static_cast<unsigned char>(*p_)]) *out++ = *p_++;
                break;
            }
            if (p_ == end_) return fail("unexpected end of input");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                text = start;
                len = static_cast<std::size_t>(out - start);
                text_out_ = out;
                return true;
            }
            if (c < 0x20) return fail("control character in string");
            if (c >= 0x80) {
                std::size_t n = utf8_sequence();
                if (n == 0) return fail("invalid UTF-8 in string");
                std::memcpy(out, p_, n);
                out += n;
                p_ += n;
                continue;
            }
            // backslash
            ++p_;
            if (p_ == end_) return fail("unexpected end of input");
            char e = *p_++;
            switch (e) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '/': *out++ = '/'; break;
            case 'b': *out++ = '\b'; break;
            case 'f': *out++ = '\f'; break;
            case 'n': *out++ = '\n'; break;
            case 'r': *out++ = '\r'; break;
            case 't': *out++ = '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!read_hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (p_ == end_) return fail("unexpected end of input");
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone surrogate in escape");
                    p_ += 2;
                    unsigned low = 0;
                    if (!read_hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate in escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                out = append_utf8(out, cp);
                break;
            }
            default:
                --p_;
                return fail("invalid escape");
            }
        }
    }

    const char* p_;
    const char* begin_;
    const char* end_;
    Road road_;
    SyntaxError err_{"", 0};
    std::unique_ptr<Document> doc_;
    char* text_out_;
    Scratch<Value> items_;
    Scratch<Member> members_;
    std::vector<std::uint32_t> order_;
};

} // namespace detail

dravel_error::Result<Value> parse(std::string_view text, Road road)
{
    if (text.size() >= UINT32_MAX) return dravel_error::fail("JSON text too large");
    detail::Parser parser(text, road);
    Value out;
    if (!parser.run(out)) {
        detail::SyntaxError e = parser.error();
        // The column counts the offending byte itself (a newline included).
        auto [line, column] = detail::line_column(text, std::min(e.pos, text.size()));
        if (e.pos < text.size()) ++column;
        return dravel_error::fail(fmt::format("{} at line {} column {}", e.what, line, column));
    }
    return out;
}

} // namespace dravel_json
