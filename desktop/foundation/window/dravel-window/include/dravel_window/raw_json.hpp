#pragma once

// A JSON value carried unread inside a generated record: the command inside a
// page's "ipc" envelope is read only after the envelope itself.

#include <string>

#include <dravel_json/json.hpp>
#include <dravel_json/read.hpp>

namespace dravel_window {

struct RawJson {
    dravel_json::Value value;
    friend bool operator==(const RawJson& a, const RawJson& b) { return a.value == b.value; }
};

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, RawJson& out);
void write_json(dravel_json::Value& out, const RawJson& v);
void write_json(dravel_json::TextWriter& out, const RawJson& v);
void debug_text(std::string& out, const RawJson& v);

} // namespace dravel_window
