#include "dravel_json/json.hpp"
#include "dravel_json/errors.hpp"

#include "float_layout.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <numeric>

namespace dravel_json {

void append_float_text(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    detail::layout_float(out, v, detail::FloatForm::Json);
}

void append_float_text(std::string& out, float v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    detail::layout_float(out, v, detail::FloatForm::Json);
}

std::string float_text(double v)
{
    std::string s;
    append_float_text(s, v);
    return s;
}

namespace {

// 0: copied as is; 1: needs an escape.
constexpr auto escape_table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    return t;
}();

} // namespace

void escape_string(std::string& out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !escape_table[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, p);
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            break;
        }
    }
    out.push_back('"');
}

namespace {

template <class T>
void append_int(std::string& out, T v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void newline(std::string& out, int depth)
{
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_value(std::string& out, const Value& v, bool pretty, int depth)
{
    switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::U64: append_int(out, v.as_u64()); return;
    case Kind::I64: append_int(out, v.as_i64()); return;
    case Kind::F64: append_float_text(out, v.as_f64()); return;
    case Kind::String: escape_string(out, v.as_string()); return;
    case Kind::Array: {
        const auto& a = v.array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) out.push_back(',');
            if (pretty) newline(out, depth + 1);
            write_value(out, a[i], pretty, depth + 1);
        }
        if (pretty) newline(out, depth);
        out.push_back(']');
        return;
    }
    case Kind::Object: {
        const auto& o = v.object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        bool sorted = v.is_sorted_object();
        if (!sorted) {
            sorted = true;
            for (std::size_t i = 1; i < o.size() && sorted; ++i) sorted = !(o[i].key < o[i - 1].key);
        }
        auto member = [&](std::size_t n, const Member& m) {
            if (n) out.push_back(',');
            if (pretty) newline(out, depth + 1);
            escape_string(out, m.key);
            out += pretty ? ": " : ":";
            write_value(out, m.value, pretty, depth + 1);
        };
        out.push_back('{');
        if (sorted) {
            for (std::size_t i = 0; i < o.size(); ++i) member(i, o[i]);
        } else {
            std::vector<std::size_t> order(o.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return o[a].key < o[b].key; });
            for (std::size_t i = 0; i < order.size(); ++i) member(i, o[order[i]]);
        }
        if (pretty) newline(out, depth);
        out.push_back('}');
        return;
    }
    }
}

} // namespace

void write_to(std::string& out, const Value& value, bool pretty) { write_value(out, value, pretty, 0); }

std::string write(const Value& value, bool pretty)
{
    std::string out;
    out.reserve(256);
    write_value(out, value, pretty, 0);
    return out;
}

// ---- TextWriter ----

void TextWriter::before_value()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++) out_.push_back(',');
    if (pretty_) {
        out_.push_back('\n');
        out_.append(counts_.size() * 2, ' ');
    }
}

void TextWriter::close(char c)
{
    assert(!counts_.empty());
    bool had = counts_.back() != 0;
    counts_.pop_back();
    if (pretty_ && had) {
        out_.push_back('\n');
        out_.append(counts_.size() * 2, ' ');
    }
    out_.push_back(c);
}

TextWriter& TextWriter::begin_object()
{
    before_value();
    out_.push_back('{');
    counts_.push_back(0);
    return *this;
}

TextWriter& TextWriter::end_object()
{
    close('}');
    return *this;
}

TextWriter& TextWriter::begin_array()
{
    before_value();
    out_.push_back('[');
    counts_.push_back(0);
    return *this;
}

TextWriter& TextWriter::end_array()
{
    close(']');
    return *this;
}

TextWriter& TextWriter::key(std::string_view name)
{
    before_value();
    escape_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

TextWriter& TextWriter::string(std::string_view s)
{
    before_value();
    escape_string(out_, s);
    return *this;
}

TextWriter& TextWriter::boolean(bool b)
{
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

TextWriter& TextWriter::i64(std::int64_t v)
{
    before_value();
    append_int(out_, v);
    return *this;
}

TextWriter& TextWriter::u64(std::uint64_t v)
{
    before_value();
    append_int(out_, v);
    return *this;
}

TextWriter& TextWriter::f64(double v)
{
    before_value();
    append_float_text(out_, v);
    return *this;
}

TextWriter& TextWriter::null()
{
    before_value();
    out_ += "null";
    return *this;
}

TextWriter& TextWriter::raw(std::string_view json)
{
    before_value();
    out_ += json;
    return *this;
}

TextWriter& TextWriter::value(const Value& v)
{
    switch (v.kind()) {
    case Kind::Null: return null();
    case Kind::Bool: return boolean(v.as_bool());
    case Kind::U64: return u64(v.as_u64());
    case Kind::I64: return i64(v.as_i64());
    case Kind::F64: return f64(v.as_f64());
    case Kind::String: return string(v.as_string());
    case Kind::Array:
        begin_array();
        for (const Value& e : v.array()) value(e);
        return end_array();
    case Kind::Object:
        begin_object();
        for (const Member& m : v.object()) {
            key(m.key);
            value(m.value);
        }
        return end_object();
    }
    return *this;
}

} // namespace dravel_json
