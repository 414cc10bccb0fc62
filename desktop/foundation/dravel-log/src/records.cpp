#include "dravel_log/records.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <dravel_json/json.hpp>
#include <fmt/format.h>

namespace dravel_log {

namespace {
// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && byte(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && byte(i + 1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && byte(i + 1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// Log files are UTF-8 JSON; a message with bytes that are not UTF-8 (a raw
// file name, say) would make its line, and the rest of the file, unreadable.
// Such bytes are written as U+FFFD instead.
void append_text(std::string& out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) {
        dravel_json::escape_string(out, text);
        return;
    }
    std::string clean(text.substr(0, i));
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            clean.push_back(text[i++]);
        } else if (std::size_t n = utf8_sequence(text, i)) {
            clean.append(text.substr(i, n));
            i += n;
        } else {
            clean.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    dravel_json::escape_string(out, clean);
}
} // namespace

void append_header_line(std::string& out, const LogHeader& header)
{
    out += "{\"name\":";
    append_text(out, header.name);
    out += ",\"pid\":";
    out += fmt::format_int(header.pid).str();
    out += "}\n";
}

void append_record_line(std::string& out, std::int64_t time, std::uint64_t level, std::string_view args)
{
    out += "{\"time\":";
    fmt::format_int t(time);
    out.append(t.data(), t.size());
    out += ",\"level\":";
    fmt::format_int l(level);
    out.append(l.data(), l.size());
    out += ",\"args\":";
    append_text(out, args);
    out += "}\n";
}

namespace {

using dravel_json::Kind;
using dravel_json::Value;

// " at line L column C" for a byte offset of the line's text.
std::string at_text(std::string_view text, std::size_t offset)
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
    return fmt::format(" at line {} column {}", line, offset - line_start);
}

std::string found_text(const Value& v)
{
    switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", v.as_bool());
    case Kind::U64: return fmt::format("integer `{}`", v.as_u64());
    case Kind::I64: return fmt::format("integer `{}`", v.as_i64());
    case Kind::F64: return fmt::format("floating point `{}`", dravel_json::float_text(v.as_f64()));
    case Kind::String: {
        std::string s;
        dravel_json::escape_string(s, v.as_string());
        return "string " + s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

// Reads one record shape: fields in member order, each with a reader that
// returns an error text or nothing.
struct Field {
    std::string_view name;
    std::function<std::optional<std::string>(const Value&)> read;
};

std::optional<std::string> read_fields(const Value& root, const std::vector<Field>& fields, std::string_view what)
{
    if (root.is_array()) {
        const auto& items = root.array();
        if (items.size() != fields.size())
            return fmt::format("invalid length {}, expected {} with {} elements", items.size(), what, fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (auto err = fields[i].read(items[i])) return err;
        }
        return std::nullopt;
    }
    if (!root.is_object()) return fmt::format("invalid type: {}, expected {}", found_text(root), what);

    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : root.object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (member.key != fields[i].name) continue;
            if (seen[i]) return fmt::format("duplicate field `{}`", fields[i].name);
            seen[i] = true;
            if (auto err = fields[i].read(member.value)) return err;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i]) return fmt::format("missing field `{}`", fields[i].name);
    }
    return std::nullopt;
}

std::optional<std::string> read_string(const Value& v, std::string& out)
{
    if (!v.is_string()) return fmt::format("invalid type: {}, expected a string", found_text(v));
    out = v.as_string();
    return std::nullopt;
}

std::optional<std::string> read_unsigned(const Value& v, std::uint64_t max, std::string_view what, std::uint64_t& out)
{
    if (v.kind() == Kind::U64 && v.as_u64() <= max) {
        out = v.as_u64();
        return std::nullopt;
    }
    if (v.kind() == Kind::U64 || v.kind() == Kind::I64)
        return fmt::format("invalid value: {}, expected {}", found_text(v), what);
    return fmt::format("invalid type: {}, expected {}", found_text(v), what);
}

std::optional<std::string> read_signed(const Value& v, std::int64_t& out)
{
    if (v.kind() == Kind::I64) {
        out = v.as_i64();
        return std::nullopt;
    }
    if (v.kind() == Kind::U64) {
        if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fmt::format("invalid value: {}, expected i64", found_text(v));
        out = static_cast<std::int64_t>(v.as_u64());
        return std::nullopt;
    }
    return fmt::format("invalid type: {}, expected i64", found_text(v));
}

template <class T>
dravel_error::Result<T> read_line(std::string_view text, const std::vector<Field>& fields, std::string_view what,
                                  T value)
{
    auto root = dravel_json::parse(text, dravel_json::Road::Buffered);
    if (!root) return dravel_error::fail(root.error());
    if (auto err = read_fields(*root, fields, what)) return dravel_error::fail(*err + at_text(text, root->end_offset()));
    return value;
}

} // namespace

dravel_error::Result<LogHeader> read_log_header(std::string_view text)
{
    LogHeader header;
    std::uint64_t pid = 0;
    std::vector<Field> fields = {
        {"name", [&](const Value& v) { return read_string(v, header.name); }},
        {"pid", [&](const Value& v) { return read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", pid); }},
    };
    auto parsed = read_line(text, fields, "struct LogHeader", 0);
    if (!parsed) return dravel_error::fail(parsed.error());
    header.pid = static_cast<std::uint32_t>(pid);
    return header;
}

dravel_error::Result<LogRecord> read_log_record(std::string_view text)
{
    LogRecord record;
    std::vector<Field> fields = {
        {"time", [&](const Value& v) { return read_signed(v, record.time); }},
        {"level", [&](const Value& v) {
             return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", record.level);
         }},
        {"args", [&](const Value& v) { return read_string(v, record.args); }},
    };
    auto parsed = read_line(text, fields, "struct LogRecord", 0);
    if (!parsed) return dravel_error::fail(parsed.error());
    return record;
}

} // namespace dravel_log
