#pragma once

// Descriptors of generated types: names, field and variant tables and the
// expectation texts their readers quote.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravel_json {

enum class FieldKind : std::uint8_t {
    Required,   // absent: missing field; the array form needs its element
    Optional,   // absent or null: none; the array form needs its element
    Defaulted,  // absent or cut off the end of an array: the default
};

struct FieldDesc {
    std::string_view name;  // the JSON member name
    FieldKind kind;
};

struct RecordDesc {
    std::string_view name;       // "Take", or "E::V" for a struct variant
    std::string type_text;       // "struct Take" / "struct variant E::V"
    std::string length_text;     // "struct Take with 5 elements"
    std::vector<FieldDesc> fields;
    bool patch = false;          // members written only when set

    RecordDesc(std::string_view name, std::string type_text, std::vector<FieldDesc> fields, bool patch = false);
    // The field of that JSON name, or fields.size().
    std::size_t match(std::string_view key) const;
};

enum class TagStyle : std::uint8_t { Internal, External };
enum class VariantKind : std::uint8_t { Unit, Struct, Wrap };

struct VariantDesc {
    std::string_view name;       // C++ / debug name
    std::string_view json_name;  // the tag text
    VariantKind kind;
};

struct EnumDesc {
    std::string_view name;
    TagStyle style;
    std::string_view tag;        // internal tag member name
    std::vector<VariantDesc> variants;
    std::string type_text;       // "internally tagged enum E"
    std::vector<std::string_view> json_names;

    EnumDesc(std::string_view name, TagStyle style, std::string_view tag, std::vector<VariantDesc> variants);
    // The variant of that JSON name, or variants.size().
    std::size_t match(std::string_view name) const;
};

} // namespace dravel_json
