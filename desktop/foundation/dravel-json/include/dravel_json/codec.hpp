#pragma once

// Front doors for every type that has the generated (or hand-written) set of
// read_json / write_json / debug_text functions.

#include <string>
#include <string_view>

#include "dravel_error/error.hpp"
#include "dravel_json/debug.hpp"
#include "dravel_json/json.hpp"
#include "dravel_json/read.hpp"
#include "dravel_json/write.hpp"

namespace dravel_json {

// Reads a T from a node tree on the given road (Tree: a value tree;
// Buffered: buffered values).
template <class T>
dravel_error::Result<T> from_value(const Value& v, Road road = Road::Tree)
{
    ReadCx cx(road);
    T out{};
    if (!read_json(v, cx, out)) return dravel_error::fail(cx.message());
    return out;
}

// Parses JSON text and reads a T. On the text road (the default) members are
// seen in text order, repeats included, and errors end with their position.
template <class T>
dravel_error::Result<T> from_text(std::string_view text, Road road = Road::Text)
{
    auto tree = parse(text, road);
    if (!tree) return dravel_error::fail(tree.error());
    ReadCx cx(road, text);
    T out{};
    if (!read_json(*tree, cx, out)) return dravel_error::fail(cx.message());
    return out;
}

template <class T>
Value to_value(const T& v)
{
    Value out;
    write_json(out, v);
    return out;
}

// The direct text form: declaration order, compact or indented.
template <class T>
std::string to_text(const T& v, bool pretty = false)
{
    TextWriter w(pretty);
    write_json(w, v);
    return w.take();
}

// The value-tree form printed: members sorted by name.
template <class T>
std::string to_tree_text(const T& v, bool pretty = false)
{
    return write(to_value(v), pretty);
}

template <class T>
std::string debug_string(const T& v)
{
    std::string out;
    debug_text(out, v);
    return out;
}

} // namespace dravel_json
