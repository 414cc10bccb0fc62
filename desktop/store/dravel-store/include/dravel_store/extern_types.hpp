#pragma once

// The ordering key `LSeq` of dravel-store-core, as the state tree holds it.
// The generated code reaches its JSON and debug functions by
// argument-dependent lookup, so they live in the type's own namespace.

#include <string>

#include <dravel_json/codec.hpp>
#include <dravel_store_core/sequence.hpp>

namespace dravel_store_core::sequence {

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LSeq& out);
void write_json(dravel_json::Value& out, const LSeq& seq);
void write_json(dravel_json::TextWriter& out, const LSeq& seq);
void debug_text(std::string& out, const LSeq& seq);

} // namespace dravel_store_core::sequence
