#pragma once

// Debug text: the one-line diagnostic form of values, for log messages.
// Records print as `Name { field: value }`, optionals as `None`/`Some(x)`,
// lists as `[a, b]`, maps as `{"k": v}`, texts quoted with escapes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravel_json/box.hpp"
#include "dravel_json/errors.hpp"
#include "dravel_json/read.hpp"

namespace dravel_json {

inline void debug_text(std::string& out, bool v) { out += v ? "true" : "false"; }
void debug_text(std::string& out, std::uint64_t v);
void debug_text(std::string& out, std::int64_t v);
inline void debug_text(std::string& out, std::uint8_t v) { debug_text(out, static_cast<std::uint64_t>(v)); }
inline void debug_text(std::string& out, std::uint16_t v) { debug_text(out, static_cast<std::uint64_t>(v)); }
inline void debug_text(std::string& out, std::uint32_t v) { debug_text(out, static_cast<std::uint64_t>(v)); }
inline void debug_text(std::string& out, const Usize& v) { debug_text(out, static_cast<std::uint64_t>(v.value)); }
inline void debug_text(std::string& out, std::int8_t v) { debug_text(out, static_cast<std::int64_t>(v)); }
inline void debug_text(std::string& out, std::int16_t v) { debug_text(out, static_cast<std::int64_t>(v)); }
inline void debug_text(std::string& out, std::int32_t v) { debug_text(out, static_cast<std::int64_t>(v)); }
inline void debug_text(std::string& out, double v) { append_debug_float(out, v); }
inline void debug_text(std::string& out, float v) { append_debug_float(out, v); }
inline void debug_text(std::string& out, const std::string& v) { append_debug_quoted(out, v); }

template <class T>
void debug_text(std::string& out, const std::optional<T>& v);
template <class T>
void debug_text(std::string& out, const std::vector<T>& v);
template <class T>
void debug_text(std::string& out, const std::map<std::string, T>& v);
template <class A, class B>
void debug_text(std::string& out, const std::pair<A, B>& v);
template <class T>
void debug_text(std::string& out, const Box<T>& v);

template <class T>
void debug_text(std::string& out, const std::optional<T>& v)
{
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    debug_text(out, *v);
    out += ')';
}

template <class T>
void debug_text(std::string& out, const std::vector<T>& v)
{
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        debug_text(out, v[i]);
    }
    out += ']';
}

template <class T>
void debug_text(std::string& out, const std::map<std::string, T>& v)
{
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v) {
        if (!first) out += ", ";
        first = false;
        append_debug_quoted(out, key);
        out += ": ";
        debug_text(out, item);
    }
    out += '}';
}

template <class A, class B>
void debug_text(std::string& out, const std::pair<A, B>& v)
{
    out += '(';
    debug_text(out, v.first);
    out += ", ";
    debug_text(out, v.second);
    out += ')';
}

template <class T>
void debug_text(std::string& out, const Box<T>& v)
{
    debug_text(out, v.get());
}

} // namespace dravel_json
