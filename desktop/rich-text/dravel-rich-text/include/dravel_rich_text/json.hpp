#pragma once

// The JSON form of scene scripts. Writers give every member in declaration
// order, absent values as null, "type" first on tagged nodes. Readers take
// the object or the array form from any road, with the system's error texts.

#include <optional>
#include <string>
#include <string_view>

#include <dravel_error/error.hpp>
#include <dravel_json/json.hpp>

#include "dravel_rich_text/rich_text.hpp"

namespace dravel_rich_text::json {

using dravel_json::Road;

// Reads a whole JSON text (only white space around the value); errors end
// with " at line L column C".
dravel_error::Result<RichText> read_text(std::string_view text);

// Reads a parsed value. On Road::Text, `source` is the text it was parsed
// from, for the line and column of an error.
dravel_error::Result<RichText> read(const dravel_json::Value& value, Road road,
                                    std::string_view source = {});
// As read(), with null standing for no document.
dravel_error::Result<std::optional<RichText>> read_optional(const dravel_json::Value& value,
                                                            Road road,
                                                            std::string_view source = {});

// One block of a document (the element reader of "content").
dravel_error::Result<BlockNode> read_block(const dravel_json::Value& value, Road road,
                                           std::string_view source = {});

// Compact JSON text.
std::string write_text(const RichText& doc);
// Into an enclosing record being written as text.
void write(dravel_json::TextWriter& out, const RichText& doc);
void write(dravel_json::TextWriter& out, const BlockNode& block);
// As a value tree (members sorted by name).
dravel_json::Value write_value(const RichText& doc);
dravel_json::Value write_value(const BlockNode& block);

} // namespace dravel_rich_text::json
