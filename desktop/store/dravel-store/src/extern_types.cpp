#include "dravel_store/extern_types.hpp"

namespace dravel_store_core::sequence {

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LSeq& out)
{
    std::string text;
    if (!dravel_json::read_json(v, cx, text)) return false;
    out = LSeq(std::move(text));
    return true;
}

void write_json(dravel_json::Value& out, const LSeq& seq) { out = dravel_json::Value::string(seq.text()); }

void write_json(dravel_json::TextWriter& out, const LSeq& seq) { out.string(seq.text()); }

void debug_text(std::string& out, const LSeq& seq) { out += seq.debug_text(); }

} // namespace dravel_store_core::sequence
