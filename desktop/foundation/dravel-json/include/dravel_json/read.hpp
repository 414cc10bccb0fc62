#pragma once

// Reading typed values from a node tree, with the road as a parameter. The
// generated readers and the hand-written special ones call these procedures,
// which carry every rule and text of the reading conventions.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dravel_json/box.hpp"
#include "dravel_json/describe.hpp"
#include "dravel_json/errors.hpp"
#include "dravel_json/json.hpp"

namespace dravel_json {

// State of one read: the road, the source text on the text road, and the
// first error with the place it arose.
struct ReadCx {
    explicit ReadCx(Road road, std::string_view text = {}) : road(road), origin(road), text(text) {}

    Road road;              // the road of the value being read now
    Road origin;            // the road the read started on
    std::string_view text;  // the parsed text, for positions on the text road
    std::string error;
    std::uint32_t at = 0;   // byte offset where the error is reported

    // Records an error at the end of `where`; always returns false.
    bool fail(const Value& where, std::string message)
    {
        error = std::move(message);
        at = where.end_offset();
        return false;
    }
    bool fail_at(std::uint32_t offset, std::string message)
    {
        error = std::move(message);
        at = offset;
        return false;
    }
    // The full error text: on the text road with " at line L column C".
    std::string message() const;
};

// What a record reader reads from: a whole object or array, or what is left
// of a tagged enum after its tag.
struct Content {
    const Value* value;
    std::size_t skip_member = SIZE_MAX;  // object: the tag member
    std::size_t first_element = 0;       // array: elements before this belong to the tag
};

namespace detail {
bool long_array(const Value& arr, std::size_t first, std::size_t expected, ReadCx& cx);
bool match_internal_tag(const Value& tag, ReadCx& cx, const EnumDesc& d, std::size_t& index);
} // namespace detail

// ---- records --------------------------------------------------------------

// Reads a record's fields from `c`: an object by name, an array by position;
// `field(i, value)` reads field i. `seen` has room for every field and starts
// false. Unset optional and defaulted fields keep their initial values.
template <class Fn>
bool read_record(const Content& c, ReadCx& cx, const RecordDesc& d, bool* seen, Fn&& field)
{
    const Value& v = *c.value;
    const std::size_t n = d.fields.size();
    if (v.is_object()) {
        const auto& members = v.object();
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (m == c.skip_member) continue;
            std::size_t i = d.match(members[m].key);
            if (i == n) continue;
            if (seen[i]) return cx.fail(members[m].value, duplicate_field(d.fields[i].name));
            seen[i] = true;
            if (!field(i, members[m].value)) return false;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i] && d.fields[i].kind == FieldKind::Required) return cx.fail(v, missing_field(d.fields[i].name));
        return true;
    }
    if (v.is_array()) {
        const auto& items = v.array();
        std::size_t count = items.size() - std::min(c.first_element, items.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= count) {
                if (d.fields[i].kind == FieldKind::Defaulted) continue;
                return cx.fail(v, invalid_length(i, d.length_text));
            }
            seen[i] = true;
            if (!field(i, items[c.first_element + i])) return false;
        }
        if (count > n) return detail::long_array(v, c.first_element, n, cx);
        return true;
    }
    return cx.fail(v, invalid_type(v, d.type_text));
}

// ---- enums ----------------------------------------------------------------

// An enum tagged by one of its own members. `variant(i, rest)` reads variant
// i from the rest, which is always read as buffered content.
template <class Fn>
bool read_internal(const Value& v, ReadCx& cx, const EnumDesc& d, Fn&& variant)
{
    std::size_t index = 0;
    Content rest{&v};
    if (v.is_object()) {
        const auto& members = v.object();
        bool found = false;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (members[m].key != d.tag) continue;
            if (found) return cx.fail(members[m].value, duplicate_field(d.tag));
            found = true;
            if (!detail::match_internal_tag(members[m].value, cx, d, index)) return false;
            rest.skip_member = m;
        }
        if (!found) return cx.fail(v, missing_field(d.tag));
    } else if (v.is_array()) {
        if (v.array().empty()) return cx.fail(v, missing_field(d.tag));
        if (!detail::match_internal_tag(v.array()[0], cx, d, index)) return false;
        rest.first_element = 1;
    } else {
        return cx.fail(v, invalid_type(v, d.type_text));
    }
    Road saved = cx.road;
    cx.road = Road::Buffered;
    bool ok = variant(index, rest);
    cx.road = saved;
    // Buffered content has no positions: report the end of the whole value.
    if (!ok && saved == Road::Text) cx.at = v.end_offset();
    return ok;
}

// What a unit variant accepts as its rest: any object, an array with nothing
// after the tag.
bool read_unit_rest(const Content& rest, ReadCx& cx);

// An externally tagged enum. `variant(i, payload)` reads variant i; payload is
// nullptr when the variant came as a bare string (then always a unit variant).
template <class Fn>
bool read_external(const Value& v, ReadCx& cx, const EnumDesc& d, Fn&& variant)
{
    const std::size_t n = d.variants.size();
    if (v.is_string()) {
        std::size_t i = d.match(v.as_string());
        if (i == n) return cx.fail(v, unknown_variant(v.as_string(), d.json_names));
        switch (d.variants[i].kind) {
        case VariantKind::Unit: return variant(i, nullptr);
        case VariantKind::Struct: return cx.fail(v, invalid_type("unit variant", "struct variant"));
        case VariantKind::Wrap: return cx.fail(v, invalid_type("unit variant", "newtype variant"));
        }
    }
    if (v.is_object()) {
        const auto& members = v.object();
        if (members.size() != 1) return cx.fail(v, invalid_value("map", "map with a single key"));
        std::size_t i = d.match(members[0].key);
        if (i == n) return cx.fail(v, unknown_variant(members[0].key, d.json_names));
        const Value& payload = members[0].value;
        switch (d.variants[i].kind) {
        case VariantKind::Unit:
            if (!payload.is_null()) return cx.fail(payload, invalid_type(payload, "unit variant"));
            break;
        case VariantKind::Struct:
            if (!payload.is_object())
                return cx.fail(payload, invalid_type(payload, struct_variant_text(d.name, d.variants[i].name)));
            break;
        case VariantKind::Wrap: break;
        }
        return variant(i, &payload);
    }
    return cx.fail(v, invalid_type(v, "string or map"));
}

// ---- values ---------------------------------------------------------------

bool read_json(const Value& v, ReadCx& cx, bool& out);
bool read_json(const Value& v, ReadCx& cx, double& out);
bool read_json(const Value& v, ReadCx& cx, float& out);
bool read_json(const Value& v, ReadCx& cx, std::string& out);
bool read_json(const Value& v, ReadCx& cx, std::uint8_t& out);
bool read_json(const Value& v, ReadCx& cx, std::uint16_t& out);
bool read_json(const Value& v, ReadCx& cx, std::uint32_t& out);
bool read_json(const Value& v, ReadCx& cx, std::uint64_t& out);
bool read_json(const Value& v, ReadCx& cx, std::int8_t& out);
bool read_json(const Value& v, ReadCx& cx, std::int16_t& out);
bool read_json(const Value& v, ReadCx& cx, std::int32_t& out);
bool read_json(const Value& v, ReadCx& cx, std::int64_t& out);

// `usize` is spelt as its own type so its errors say "usize".
struct Usize {
    std::size_t value = 0;
    friend bool operator==(const Usize&, const Usize&) = default;
};
bool read_json(const Value& v, ReadCx& cx, Usize& out);

template <class T>
bool read_json(const Value& v, ReadCx& cx, std::optional<T>& out);
template <class T>
bool read_json(const Value& v, ReadCx& cx, std::optional<std::optional<T>>& out);
template <class T>
bool read_json(const Value& v, ReadCx& cx, std::vector<T>& out);
template <class T>
bool read_json(const Value& v, ReadCx& cx, std::map<std::string, T>& out);
template <class A, class B>
bool read_json(const Value& v, ReadCx& cx, std::pair<A, B>& out);
template <class T>
bool read_json(const Value& v, ReadCx& cx, Box<T>& out);

template <class T>
bool read_json(const Value& v, ReadCx& cx, std::optional<T>& out)
{
    if (v.is_null()) {
        out.reset();
        return true;
    }
    return read_json(v, cx, out.emplace());
}

// A member that may set a field to none: null means "set to none", which is
// the inner none; absence (the outer none) is decided by the record reader.
template <class T>
bool read_json(const Value& v, ReadCx& cx, std::optional<std::optional<T>>& out)
{
    if (v.is_null()) {
        out.emplace();
        return true;
    }
    return read_json(v, cx, out.emplace().emplace());
}

template <class T>
bool read_json(const Value& v, ReadCx& cx, std::vector<T>& out)
{
    if (!v.is_array()) return cx.fail(v, invalid_type(v, "a sequence"));
    const auto& items = v.array();
    out.clear();
    // Never reserve more than 1 MiB ahead of what has been read.
    out.reserve(std::min(items.size(), std::max<std::size_t>(1, (1u << 20) / sizeof(T))));
    for (const Value& item : items) {
        out.emplace_back();
        if (!read_json(item, cx, out.back())) return false;
    }
    return true;
}

template <class T>
bool read_json(const Value& v, ReadCx& cx, std::map<std::string, T>& out)
{
    if (!v.is_object()) return cx.fail(v, invalid_type(v, "a map"));
    out.clear();
    for (const Member& m : v.object()) {
        T item{};
        if (!read_json(m.value, cx, item)) return false;
        out.insert_or_assign(m.key, std::move(item));  // a repeated key keeps the later value
    }
    return true;
}

template <class A, class B>
bool read_json(const Value& v, ReadCx& cx, std::pair<A, B>& out)
{
    if (!v.is_array()) return cx.fail(v, invalid_type(v, tuple_of_two_text));
    const auto& items = v.array();
    if (items.empty()) return cx.fail(v, invalid_length(0, tuple_of_two_text));
    if (!read_json(items[0], cx, out.first)) return false;
    if (items.size() < 2) return cx.fail(v, invalid_length(1, tuple_of_two_text));
    if (!read_json(items[1], cx, out.second)) return false;
    if (items.size() > 2) return detail::long_array(v, 0, 2, cx);
    return true;
}

template <class T>
bool read_json(const Value& v, ReadCx& cx, Box<T>& out)
{
    return read_json(v, cx, out.get());
}

} // namespace dravel_json
