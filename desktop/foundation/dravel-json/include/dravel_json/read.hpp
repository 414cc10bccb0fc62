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

// A borrowed callable, so the reading procedures are compiled once rather
// than once per record and variant.
template <class Sig>
class FnRef;

template <class R, class... A>
class FnRef<R(A...)> {
public:
    template <class F>
    FnRef(F& f) : self_(&f), call_([](void* self, A... a) -> R { return (*static_cast<F*>(self))(a...); })
    {
    }
    R operator()(A... a) const { return call_(self_, a...); }

private:
    void* self_;
    R (*call_)(void*, A...);
};

using FieldFn = FnRef<bool(std::size_t, const Value&)>;
using InternalVariantFn = FnRef<bool(std::size_t, const Content&)>;
using ExternalVariantFn = FnRef<bool(std::size_t, const Value*)>;

// Reads a record's fields from `c`: an object by name, an array by position;
// `field(i, value)` reads field i. `seen` has room for every field and starts
// false. Unset optional and defaulted fields keep their initial values.
bool read_record_fn(const Content& c, ReadCx& cx, const RecordDesc& d, bool* seen, FieldFn field);

template <class Fn>
bool read_record(const Content& c, ReadCx& cx, const RecordDesc& d, bool* seen, Fn&& field)
{
    return read_record_fn(c, cx, d, seen, FieldFn(field));
}

// ---- enums ----------------------------------------------------------------

// An enum tagged by one of its own members. `variant(i, rest)` reads variant
// i from the rest, which is always read as buffered content.
bool read_internal_fn(const Value& v, ReadCx& cx, const EnumDesc& d, InternalVariantFn variant);

template <class Fn>
bool read_internal(const Value& v, ReadCx& cx, const EnumDesc& d, Fn&& variant)
{
    return read_internal_fn(v, cx, d, InternalVariantFn(variant));
}

// What a unit variant accepts as its rest: any object, an array with nothing
// after the tag.
bool read_unit_rest(const Content& rest, ReadCx& cx);

// An externally tagged enum. `variant(i, payload)` reads variant i; payload is
// nullptr when the variant came as a bare string (then always a unit variant).
bool read_external_fn(const Value& v, ReadCx& cx, const EnumDesc& d, ExternalVariantFn variant);

template <class Fn>
bool read_external(const Value& v, ReadCx& cx, const EnumDesc& d, Fn&& variant)
{
    return read_external_fn(v, cx, d, ExternalVariantFn(variant));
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
