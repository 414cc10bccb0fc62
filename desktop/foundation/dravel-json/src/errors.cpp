#include "dravel_json/errors.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "float_layout.hpp"

namespace dravel_json {

namespace {

template <class I>
void append_int(std::string& out, I v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Length of a valid UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_length(std::string_view s, std::size_t i, char32_t& cp)
{
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return k < left && (b(i + k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

// NaN and the infinities by name; any other value laid out in `form`.
template <class F>
void append_float_form(std::string& out, F v, detail::FloatForm form)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    detail::layout_float(out, v, form);
}

} // namespace

void append_debug_quoted(std::string& out, std::string_view s)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp = 0;
            std::size_t n = utf8_length(s, i, cp);
            if (n == 0) {
                // Not UTF-8 (only possible for text built in code): shown as its byte.
                out += fmt::format("\\x{:02x}", c);
                ++i;
            } else if (cp <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));  // C1 controls
                i += n;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out.push_back(static_cast<char>(c));
        }
        ++i;
    }
    out.push_back('"');
}

std::string debug_quoted(std::string_view s)
{
    std::string out;
    append_debug_quoted(out, s);
    return out;
}

void append_debug_float(std::string& out, double v) { append_float_form(out, v, detail::FloatForm::Debug); }

void append_debug_float(std::string& out, float v) { append_float_form(out, v, detail::FloatForm::Debug); }

std::string plain_float_text(double v)
{
    std::string out;
    append_float_form(out, v, detail::FloatForm::Plain);
    return out;
}

std::string found_word(const Value& v, FoundStyle style)
{
    std::string out;
    switch (v.kind()) {
    case Kind::Null: return style == FoundStyle::Boxed ? "unit value" : "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::U64:
        out = "integer `";
        append_int(out, v.as_u64());
        out += '`';
        return out;
    case Kind::I64:
        out = "integer `";
        append_int(out, v.as_i64());
        out += '`';
        return out;
    case Kind::F64:
        out = "floating point `";
        if (style == FoundStyle::Boxed)
            out += plain_float_text(v.as_f64());
        else
            append_float_text(out, v.as_f64());
        out += '`';
        return out;
    case Kind::String:
        out = "string ";
        append_debug_quoted(out, v.as_string());
        return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return out;
}

std::string invalid_type(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_type(const Value& v, std::string_view expected) { return invalid_type(found_word(v), expected); }

std::string invalid_value(std::string_view found, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_value(const Value& v, std::string_view expected) { return invalid_value(found_word(v), expected); }

std::string invalid_length(std::size_t count, std::string_view expected)
{
    return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string variant_list(std::span<const std::string_view> names)
{
    std::string out;
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names)
{
    if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, variant_list(names));
}

std::string count_text(std::size_t n)
{
    if (n == 1) return "1 element in sequence";
    return fmt::format("{} elements in sequence", n);
}

std::string struct_text(std::string_view record) { return fmt::format("struct {}", record); }

std::string with_elements(std::string_view type_text, std::size_t n)
{
    return fmt::format("{} with {} element{}", type_text, n, n == 1 ? "" : "s");
}

std::string struct_variant_text(std::string_view enum_name, std::string_view variant)
{
    return fmt::format("struct variant {}::{}", enum_name, variant);
}

std::string tagged_enum_text(std::string_view enum_name) { return fmt::format("internally tagged enum {}", enum_name); }

std::string variant_index_text(std::size_t count) { return fmt::format("variant index 0 <= i < {}", count); }

} // namespace dravel_json
