#pragma once

// Writing typed values: into a value tree (printed with members sorted) or
// straight as text in declaration order. Generated writers build on these.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravel_json/box.hpp"
#include "dravel_json/json.hpp"
#include "dravel_json/read.hpp"

namespace dravel_json {

// ---- value tree -----------------------------------------------------------

inline void write_json(Value& out, bool v) { out = Value::boolean(v); }
inline void write_json(Value& out, std::uint8_t v) { out = Value::u64(v); }
inline void write_json(Value& out, std::uint16_t v) { out = Value::u64(v); }
inline void write_json(Value& out, std::uint32_t v) { out = Value::u64(v); }
inline void write_json(Value& out, std::uint64_t v) { out = Value::u64(v); }
inline void write_json(Value& out, const Usize& v) { out = Value::u64(v.value); }
inline void write_json(Value& out, std::int8_t v) { out = Value::i64(v); }
inline void write_json(Value& out, std::int16_t v) { out = Value::i64(v); }
inline void write_json(Value& out, std::int32_t v) { out = Value::i64(v); }
inline void write_json(Value& out, std::int64_t v) { out = Value::i64(v); }
// Non-finite floats become null; a 32-bit float is widened first.
inline void write_json(Value& out, double v) { out = std::isfinite(v) ? Value::f64(v) : Value(); }
inline void write_json(Value& out, float v) { write_json(out, static_cast<double>(v)); }
inline void write_json(Value& out, const std::string& v) { out = Value::string(v); }

template <class T>
void write_json(Value& out, const std::optional<T>& v);
template <class T>
void write_json(Value& out, const std::vector<T>& v);
template <class T>
void write_json(Value& out, const std::map<std::string, T>& v);
template <class A, class B>
void write_json(Value& out, const std::pair<A, B>& v);
template <class T>
void write_json(Value& out, const Box<T>& v);

template <class T>
void write_json(Value& out, const std::optional<T>& v)
{
    if (v)
        write_json(out, *v);
    else
        out = Value();
}

template <class T>
void write_json(Value& out, const std::vector<T>& v)
{
    Value::Array items(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) write_json(items[i], v[i]);
    out = Value::array(std::move(items));
}

template <class T>
void write_json(Value& out, const std::map<std::string, T>& v)
{
    // std::map iterates in byte order of its keys: already the tree's order.
    Value::Object members;
    members.reserve(v.size());
    for (const auto& [key, item] : v) {
        members.push_back(Member{String(key), Value()});
        write_json(members.back().value, item);
    }
    out = Value::object(std::move(members));
}

template <class A, class B>
void write_json(Value& out, const std::pair<A, B>& v)
{
    Value::Array items(2);
    write_json(items[0], v.first);
    write_json(items[1], v.second);
    out = Value::array(std::move(items));
}

template <class T>
void write_json(Value& out, const Box<T>& v)
{
    write_json(out, v.get());
}

// Sorts an object built in declaration order into the value-tree shape.
void sort_members(Value& object);

// ---- direct text ----------------------------------------------------------

inline void write_json(TextWriter& w, bool v) { w.boolean(v); }
inline void write_json(TextWriter& w, std::uint8_t v) { w.u64(v); }
inline void write_json(TextWriter& w, std::uint16_t v) { w.u64(v); }
inline void write_json(TextWriter& w, std::uint32_t v) { w.u64(v); }
inline void write_json(TextWriter& w, std::uint64_t v) { w.u64(v); }
inline void write_json(TextWriter& w, const Usize& v) { w.u64(v.value); }
inline void write_json(TextWriter& w, std::int8_t v) { w.i64(v); }
inline void write_json(TextWriter& w, std::int16_t v) { w.i64(v); }
inline void write_json(TextWriter& w, std::int32_t v) { w.i64(v); }
inline void write_json(TextWriter& w, std::int64_t v) { w.i64(v); }
inline void write_json(TextWriter& w, double v) { w.f64(v); }
void write_json(TextWriter& w, float v);  // shortest text of the 32-bit value
inline void write_json(TextWriter& w, const std::string& v) { w.string(v); }

template <class T>
void write_json(TextWriter& w, const std::optional<T>& v);
template <class T>
void write_json(TextWriter& w, const std::vector<T>& v);
template <class T>
void write_json(TextWriter& w, const std::map<std::string, T>& v);
template <class A, class B>
void write_json(TextWriter& w, const std::pair<A, B>& v);
template <class T>
void write_json(TextWriter& w, const Box<T>& v);

template <class T>
void write_json(TextWriter& w, const std::optional<T>& v)
{
    if (v)
        write_json(w, *v);
    else
        w.null();
}

template <class T>
void write_json(TextWriter& w, const std::vector<T>& v)
{
    w.begin_array();
    for (const T& item : v) write_json(w, item);
    w.end_array();
}

template <class T>
void write_json(TextWriter& w, const std::map<std::string, T>& v)
{
    w.begin_object();
    for (const auto& [key, item] : v) {
        w.key(key);
        write_json(w, item);
    }
    w.end_object();
}

template <class A, class B>
void write_json(TextWriter& w, const std::pair<A, B>& v)
{
    w.begin_array();
    write_json(w, v.first);
    write_json(w, v.second);
    w.end_array();
}

template <class T>
void write_json(TextWriter& w, const Box<T>& v)
{
    write_json(w, v.get());
}

} // namespace dravel_json
