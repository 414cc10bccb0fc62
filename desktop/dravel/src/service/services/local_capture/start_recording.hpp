#pragma once

// The two unnamed elements of LocalCaptureMainMessage::StartRecording: the ids
// of the sources to record and the recording options. JSON: a two-element
// array; anything else is refused with the tuple variant's texts.

#include <string>
#include <vector>

#include <dravel/service/generated/local_capture.hpp>

namespace dravel::service::services::local_capture {

struct LocalCaptureStartRecording {
    std::vector<std::string> sources;
    LocalCaptureRecordingOptions options;
    friend bool operator==(const LocalCaptureStartRecording&, const LocalCaptureStartRecording&) = default;
};

bool read_json(const dravel_json::Value& v, dravel_json::ReadCx& cx, LocalCaptureStartRecording& out);
void write_json(dravel_json::Value& out, const LocalCaptureStartRecording& v);
void write_json(dravel_json::TextWriter& w, const LocalCaptureStartRecording& v);
void debug_text(std::string& out, const LocalCaptureStartRecording& v);

} // namespace dravel::service::services::local_capture
