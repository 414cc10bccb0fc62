#include "dravel_window/raw_json.hpp"

namespace dravel_window {

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx&, RawJson& out)
{
    out.value = v;
    return true;
}

void write_json(dravel_json::Value& out, const RawJson& v) { out = v.value; }

void write_json(dravel_json::TextWriter& out, const RawJson& v) { out.value(v.value); }

void debug_text(std::string& out, const RawJson& v) { dravel_json::write_to(out, v.value); }

} // namespace dravel_window
