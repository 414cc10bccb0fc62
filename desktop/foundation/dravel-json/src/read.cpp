#include "dravel_json/read.hpp"

#include <limits>

#include "position.hpp"

namespace dravel_json {

std::string ReadCx::message() const
{
    if (origin != Road::Text) return error;
    return error + detail::at_text(text, at);
}

namespace detail {

bool long_array(const Value& arr, std::size_t first, std::size_t expected, ReadCx& cx)
{
    const auto& items = arr.array();
    std::size_t count = items.size() - first;
    switch (cx.road) {
    case Road::Buffered: return cx.fail(arr, invalid_length(count, count_text(expected)));
    case Road::Tree: return cx.fail(arr, invalid_length(count, fewer_elements_text));
    case Road::Text:
        // Text reading expects the closing bracket after the last field; it
        // stops at the first extra element (reported where that element ends).
        return cx.fail(items[first + expected], std::string(trailing_characters_text));
    }
    return false;
}

bool match_internal_tag(const Value& tag, ReadCx& cx, const EnumDesc& d, std::size_t& index)
{
    const std::size_t n = d.variants.size();
    if (tag.is_string()) {
        index = d.match(tag.as_string());
        if (index == n) return cx.fail(tag, unknown_variant(tag.as_string(), d.json_names));
        return true;
    }
    // Only buffered content takes a variant's index in place of its name.
    if (tag.kind() == Kind::U64 && cx.road == Road::Buffered) {
        if (tag.as_u64() >= n) return cx.fail(tag, invalid_value(tag, variant_index_text(n)));
        index = static_cast<std::size_t>(tag.as_u64());
        return true;
    }
    return cx.fail(tag, invalid_type(tag, variant_identifier_text));
}

} // namespace detail

bool read_record_fn(const Content& c, ReadCx& cx, const RecordDesc& d, bool* seen, FieldFn field)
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

bool read_internal_fn(const Value& v, ReadCx& cx, const EnumDesc& d, InternalVariantFn variant)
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

bool read_external_fn(const Value& v, ReadCx& cx, const EnumDesc& d, ExternalVariantFn variant)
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

bool read_unit_rest(const Content& rest, ReadCx& cx)
{
    const Value& v = *rest.value;
    if (v.is_array() && v.array().size() > rest.first_element)
        return detail::long_array(v, rest.first_element, 0, cx);
    return true;
}

bool read_json(const Value& v, ReadCx& cx, bool& out)
{
    if (!v.is_bool()) return cx.fail(v, invalid_type(v, "a boolean"));
    out = v.as_bool();
    return true;
}

bool read_json(const Value& v, ReadCx& cx, double& out)
{
    if (!v.is_number()) return cx.fail(v, invalid_type(v, "f64"));
    out = v.as_f64();
    return true;
}

bool read_json(const Value& v, ReadCx& cx, float& out)
{
    if (!v.is_number()) return cx.fail(v, invalid_type(v, "f32"));
    out = static_cast<float>(v.as_f64());
    return true;
}

bool read_json(const Value& v, ReadCx& cx, std::string& out)
{
    if (!v.is_string()) return cx.fail(v, invalid_type(v, "a string"));
    out = v.as_string();
    return true;
}

namespace {

// Integers are judged by value: 5 is a valid i32 whatever its class, 5.0 is
// no integer at all.
template <class I>
bool read_int(const Value& v, ReadCx& cx, I& out, std::string_view name)
{
    if (v.kind() == Kind::U64) {
        if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return cx.fail(v, invalid_value(v, name));
        out = static_cast<I>(v.as_u64());
        return true;
    }
    if (v.kind() == Kind::I64) {
        if constexpr (std::numeric_limits<I>::is_signed) {
            if (v.as_i64() >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                out = static_cast<I>(v.as_i64());
                return true;
            }
        }
        return cx.fail(v, invalid_value(v, name));
    }
    return cx.fail(v, invalid_type(v, name));
}

} // namespace

bool read_json(const Value& v, ReadCx& cx, std::uint8_t& out) { return read_int(v, cx, out, "u8"); }
bool read_json(const Value& v, ReadCx& cx, std::uint16_t& out) { return read_int(v, cx, out, "u16"); }
bool read_json(const Value& v, ReadCx& cx, std::uint32_t& out) { return read_int(v, cx, out, "u32"); }
bool read_json(const Value& v, ReadCx& cx, std::uint64_t& out) { return read_int(v, cx, out, "u64"); }
bool read_json(const Value& v, ReadCx& cx, std::int8_t& out) { return read_int(v, cx, out, "i8"); }
bool read_json(const Value& v, ReadCx& cx, std::int16_t& out) { return read_int(v, cx, out, "i16"); }
bool read_json(const Value& v, ReadCx& cx, std::int32_t& out) { return read_int(v, cx, out, "i32"); }
bool read_json(const Value& v, ReadCx& cx, std::int64_t& out) { return read_int(v, cx, out, "i64"); }
bool read_json(const Value& v, ReadCx& cx, Usize& out) { return read_int(v, cx, out.value, "usize"); }

} // namespace dravel_json
