#pragma once

// A scene script (`RichText`): blocks (paragraphs, headings, bullet and
// ordered lists, code blocks, quotes) holding marked text runs. The types,
// their equality, debug text and JSON form are generated from
// schema/rich_text.schema; read and write them with the front doors of
// <dravel_json/codec.hpp> (from_text, from_value, to_text, to_value).
//
// Positions count units from the start of the document: each block and list
// item has an opening and a closing unit, each text character (Unicode scalar
// value) one unit. Position 0 is before the first block, position size(doc)
// after the last one.

#include <cstdint>

#include <dravel_error/error.hpp>
#include <dravel_rich_text/generated/rich_text.hpp>

#include "dravel_rich_text/content/block.hpp"
#include "dravel_rich_text/content/inline.hpp"

namespace dravel_rich_text {

// The sum of the blocks' sizes; 0 for a document without blocks.
std::uint64_t size(const RichText& doc);

// Where a caret goes to sit at the end of the document: after the last
// character when the last block is a paragraph, after the last block
// otherwise.
std::uint64_t end_position(const RichText& doc);

// Splits at `position`: `doc` keeps the part before it (without selection)
// and the part after it is returned (with a caret at 0). Blank edges left at
// the cut are trimmed off both parts. Fails, leaving `doc` unchanged, when
// the position lies beyond the document or the document has no blocks.
dravel_error::Result<RichText> split_at(RichText& doc, std::uint64_t position);

// Appends copies of the other document's blocks and puts the caret at the
// join (inside the first appended block when there is one).
void append(RichText& doc, const RichText& other);

} // namespace dravel_rich_text
