#include "service/services/local_capture/start_recording.hpp"

namespace dravel::service::services::local_capture {

namespace {
constexpr const char* kTupleText = "tuple variant LocalCaptureMainMessage::StartRecording";
constexpr const char* kTupleTwoText = "tuple variant LocalCaptureMainMessage::StartRecording with 2 elements";
} // namespace

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LocalCaptureStartRecording& out)
{
    if (!v.is_array()) return cx.fail(v, dravel_json::invalid_type(v, kTupleText));
    const auto& items = v.array();
    if (items.size() != 2) return cx.fail(v, dravel_json::invalid_length(items.size(), kTupleTwoText));
    if (!dravel_json::read_json(items[0], cx, out.sources)) return false;
    return read_json(items[1], cx, out.options);
}

void write_json(dravel_json::Value& out, const LocalCaptureStartRecording& v)
{
    dravel_json::Value::Array items(2);
    dravel_json::write_json(items[0], v.sources);
    write_json(items[1], v.options);
    out = dravel_json::Value::array(std::move(items));
}

void write_json(dravel_json::TextWriter& w, const LocalCaptureStartRecording& v)
{
    w.begin_array();
    dravel_json::write_json(w, v.sources);
    write_json(w, v.options);
    w.end_array();
}

void debug_text(std::string& out, const LocalCaptureStartRecording& v)
{
    out += "(";
    dravel_json::debug_text(out, v.sources);
    out += ", ";
    debug_text(out, v.options);
    out += ")";
}

} // namespace dravel::service::services::local_capture
