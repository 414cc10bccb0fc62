#pragma once

// Diagnostic text of documents and nodes, in the store's debug layout:
// records as `Name { field: value, ... }`, variants as `Kind(value)`,
// optionals as `None` / `Some(value)`. Nothing parses it.

#include <iosfwd>
#include <string>

#include "dravel_rich_text/rich_text.hpp"

namespace dravel_rich_text {

void append_debug_text(std::string& out, const RichText& value);
void append_debug_text(std::string& out, const Selection& value);
void append_debug_text(std::string& out, const BlockNode& value);
void append_debug_text(std::string& out, const ListItemNode& value);
void append_debug_text(std::string& out, const InlineNode& value);
void append_debug_text(std::string& out, const TextNode& value);

template <class T>
std::string debug_text(const T& value)
{
    std::string out;
    append_debug_text(out, value);
    return out;
}

std::ostream& operator<<(std::ostream& os, const RichText& value);
std::ostream& operator<<(std::ostream& os, const Selection& value);
std::ostream& operator<<(std::ostream& os, const BlockNode& value);
std::ostream& operator<<(std::ostream& os, const ListItemNode& value);
std::ostream& operator<<(std::ostream& os, const InlineNode& value);
std::ostream& operator<<(std::ostream& os, const TextNode& value);

} // namespace dravel_rich_text
