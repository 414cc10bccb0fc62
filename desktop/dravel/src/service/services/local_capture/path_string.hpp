#pragma once

// A file path as the main process names it in recording options: a JSON
// string read with its own expectation text ("path string").

#include <string>

#include <dravel_json/debug.hpp>
#include <dravel_json/read.hpp>
#include <dravel_json/write.hpp>

namespace dravel::service::services::local_capture {

struct PathString {
    std::string value;
    friend bool operator==(const PathString&, const PathString&) = default;
};

inline bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, PathString& out)
{
    if (!v.is_string()) return cx.fail(v, dravel_json::invalid_type(v, "path string"));
    out.value = v.as_string();
    return true;
}
inline void write_json(dravel_json::Value& out, const PathString& v) { out = dravel_json::Value::string(v.value); }
inline void write_json(dravel_json::TextWriter& w, const PathString& v) { w.string(v.value); }
inline void debug_text(std::string& out, const PathString& v) { dravel_json::debug_text(out, v.value); }

} // namespace dravel::service::services::local_capture
