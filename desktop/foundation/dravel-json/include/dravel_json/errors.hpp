#pragma once

// The one catalogue of reader error texts. Every reader, generated or written
// by hand, builds its messages here so the texts stay identical everywhere.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "dravel_json/json.hpp"

namespace dravel_json {

// How a found value is described. Standard is the JSON reader's own form;
// Boxed is the structured carrier's display form, which names null "unit
// value" and writes floats in plain decimals, never with an exponent.
enum class FoundStyle : std::uint8_t { Standard, Boxed };

// "null", "boolean `true`", "integer `-5`", "floating point `1.5`",
// "string \"a\\tb\"", "sequence", "map".
std::string found_word(const Value& v, FoundStyle style = FoundStyle::Standard);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `x`, expected ..." with the name as given (not escaped).
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string variant_list(std::span<const std::string_view> names);

// "1 element in sequence" / "N elements in sequence".
std::string count_text(std::size_t n);
// "struct R", "struct R with N elements" ("with 1 element").
std::string struct_text(std::string_view record);
std::string with_elements(std::string_view type_text, std::size_t n);
// "struct variant E::V".
std::string struct_variant_text(std::string_view enum_name, std::string_view variant);
// "internally tagged enum E".
std::string tagged_enum_text(std::string_view enum_name);
// "variant index 0 <= i < K".
std::string variant_index_text(std::size_t count);

inline constexpr std::string_view fewer_elements_text = "fewer elements in array";
inline constexpr std::string_view tuple_of_two_text = "a tuple of size 2";
inline constexpr std::string_view variant_identifier_text = "variant identifier";
inline constexpr std::string_view field_identifier_text = "field identifier";
inline constexpr std::string_view trailing_characters_text = "trailing characters";

// A text between double quotes as the found-words and debug text write it:
// \" \\ \t \r \n \0 escaped, other control characters as \u{hex}.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// Float layouts beside float_text (json.hpp):
// debug text: exponent form below 1e-4 and from 1e16; NaN, inf, -inf.
void append_debug_float(std::string& out, double v);
void append_debug_float(std::string& out, float v);
// plain decimals, never an exponent, ".0" on whole numbers.
std::string plain_float_text(double v);
// float_text for a 32-bit float: the shortest text that reads back to the same float.
void append_float_text(std::string& out, float v);

} // namespace dravel_json
