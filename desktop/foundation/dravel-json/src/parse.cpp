#include "dravel_json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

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

} // namespace detail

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

struct SyntaxError {
    const char* what;
    std::size_t pos;  // offending byte; text.size() at the end of input
};

class Parser {
public:
    Parser(std::string_view text, Road road) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), road_(road) {}

    bool run(Value& out)
    {
        skip_ws();
        if (!parse_value(out, 0)) return false;
        skip_ws();
        if (p_ != end_) return fail("trailing characters");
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

    bool parse_value(Value& out, int depth)
    {
        if (p_ == end_) return fail("unexpected end of input");
        switch (*p_) {
        case 'n':
            if (!literal("null", 4)) return false;
            out = Value();
            break;
        case 't':
            if (!literal("true", 4)) return false;
            out = Value::boolean(true);
            break;
        case 'f':
            if (!literal("false", 5)) return false;
            out = Value::boolean(false);
            break;
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = Value::string(std::move(s));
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
        out.set_end_offset(offset());
        return true;
    }

    bool parse_array(Value& out, int depth)
    {
        if (depth > max_depth()) return fail("nesting too deep");
        ++p_;  // [
        std::size_t mark = items_.size();
        skip_ws();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = Value::empty_array();
            return true;
        }
        for (;;) {
            skip_ws();
            // items_ may grow while the element is parsed: no reference into it.
            Value v;
            if (!parse_value(v, depth)) return false;
            items_.push_back(std::move(v));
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
        Value::Array arr(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(mark)),
                         std::make_move_iterator(items_.end()));
        items_.resize(mark);
        out = Value::array(std::move(arr));
        return true;
    }

    bool parse_object(Value& out, int depth)
    {
        if (depth > max_depth()) return fail("nesting too deep");
        ++p_;  // {
        std::size_t mark = members_.size();
        skip_ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out = Value::empty_object();
            return true;
        }
        for (;;) {
            skip_ws();
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ != '"') return fail("expected a member name in double quotes");
            members_.emplace_back();
            Member& m = members_.back();
            if (!parse_string(m.key)) return false;
            skip_ws();
            if (p_ == end_) return fail("unexpected end of input");
            if (*p_ != ':') return fail("expected `:`");
            ++p_;
            skip_ws();
            // members_ may grow while the value is parsed: index, not reference.
            Value v;
            if (!parse_value(v, depth)) return false;
            members_[members_.size() - 1].value = std::move(v);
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
        auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        if (road_ == Road::Tree) normalise(first, members_.end());
        Value::Object obj(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
        members_.resize(mark);
        out = road_ == Road::Tree ? Value::sorted_object(std::move(obj)) : Value::object(std::move(obj));
        return true;
    }

    // Value-tree shape: sorted by name bytes, the last of a repeated name wins.
    void normalise(std::vector<Member>::iterator first, std::vector<Member>::iterator last)
    {
        bool sorted = true;
        for (auto it = first; it != last && it + 1 != last; ++it) {
            if (!(it->key < (it + 1)->key)) {
                sorted = false;
                break;
            }
        }
        if (sorted) return;
        std::stable_sort(first, last, [](const Member& a, const Member& b) { return a.key < b.key; });
        auto out = first;
        for (auto it = first; it != last;) {
            auto run_end = it + 1;
            while (run_end != last && run_end->key == it->key) ++run_end;
            if (out != run_end - 1) *out = std::move(*(run_end - 1));
            ++out;
            it = run_end;
        }
        members_.erase(out, last);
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
                    out = Value::u64(mag);
                    return true;
                }
                if (mag == 0) {
                    // "-0" keeps its sign as a float rather than losing it.
                    out = Value::f64(-0.0);
                    return true;
                }
                if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                    out = Value::i64(static_cast<std::int64_t>(0 - mag));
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
        out = Value::f64(d);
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

    static void append_utf8(std::string& s, unsigned cp)
    {
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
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

    bool parse_string(std::string& s)
    {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && !string_stop[static_cast<unsigned char>(*p_)]) ++p_;
            s.append(run, p_);
            if (p_ == end_) return fail("unexpected end of input");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail("control character in string");
            if (c >= 0x80) {
                std::size_t n = utf8_sequence();
                if (n == 0) return fail("invalid UTF-8 in string");
                s.append(p_, n);
                p_ += n;
                continue;
            }
            // backslash
            ++p_;
            if (p_ == end_) return fail("unexpected end of input");
            char e = *p_++;
            switch (e) {
            case '"': s.push_back('"'); break;
            case '\\': s.push_back('\\'); break;
            case '/': s.push_back('/'); break;
            case 'b': s.push_back('\b'); break;
            case 'f': s.push_back('\f'); break;
            case 'n': s.push_back('\n'); break;
            case 'r': s.push_back('\r'); break;
            case 't': s.push_back('\t'); break;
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
                append_utf8(s, cp);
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
    std::vector<Value> items_;
    std::vector<Member> members_;
};

} // namespace

dravel_error::Result<Value> parse(std::string_view text, Road road)
{
    if (text.size() >= UINT32_MAX) return dravel_error::fail("JSON text too large");
    Parser parser(text, road);
    Value out;
    if (!parser.run(out)) {
        SyntaxError e = parser.error();
        // The column counts the offending byte itself (a newline included).
        auto [line, column] = detail::line_column(text, std::min(e.pos, text.size()));
        if (e.pos < text.size()) ++column;
        return dravel_error::fail(fmt::format("{} at line {} column {}", e.what, line, column));
    }
    return out;
}

} // namespace dravel_json
