#include "dravel_log/records.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <dravel_json/codec.hpp>
#include <dravel_json/json.hpp>
#include <fmt/format.h>

#include "text.hpp"

namespace dravel_log {

namespace detail {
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
} // namespace detail

namespace {
using detail::utf8_sequence;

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
using dravel_json::FieldKind;

const dravel_json::RecordDesc& header_desc()
{
    static const dravel_json::RecordDesc desc("LogHeader", dravel_json::struct_text("LogHeader"),
                                              {{"name", FieldKind::Required}, {"pid", FieldKind::Required}});
    return desc;
}

const dravel_json::RecordDesc& record_desc()
{
    static const dravel_json::RecordDesc desc(
        "LogRecord", dravel_json::struct_text("LogRecord"),
        {{"time", FieldKind::Required}, {"level", FieldKind::Required}, {"args", FieldKind::Required}});
    return desc;
}
} // namespace

// Found by the JSON engine's typed reading (argument-dependent lookup).
bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LogHeader& out)
{
    bool seen[2] = {false, false};
    return dravel_json::read_record(dravel_json::Content{&v}, cx, header_desc(), seen,
                                    [&](std::size_t i, const dravel_json::Value& field) {
                                        return i == 0 ? dravel_json::read_json(field, cx, out.name)
                                                      : dravel_json::read_json(field, cx, out.pid);
                                    });
}

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LogRecord& out)
{
    bool seen[3] = {false, false, false};
    return dravel_json::read_record(dravel_json::Content{&v}, cx, record_desc(), seen,
                                    [&](std::size_t i, const dravel_json::Value& field) {
                                        switch (i) {
                                        case 0: return dravel_json::read_json(field, cx, out.time);
                                        case 1: return dravel_json::read_json(field, cx, out.level);
                                        default: return dravel_json::read_json(field, cx, out.args);
                                        }
                                    });
}

dravel_error::Result<LogHeader> read_log_header(std::string_view text)
{
    return dravel_json::from_text<LogHeader>(text);
}

dravel_error::Result<LogRecord> read_log_record(std::string_view text)
{
    return dravel_json::from_text<LogRecord>(text);
}

} // namespace dravel_log
