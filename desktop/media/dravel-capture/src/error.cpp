#include <dravel_capture/error.hpp>

#include <fmt/format.h>

namespace dravel_capture {

std::string CaptureSessionError::text() const
{
    switch (kind_) {
    case Kind::Disconnected: return "disconnected";
    case Kind::SCKTimeout: return "sck timeout";
    case Kind::SCKStreamError: return fmt::format("sck stream error: {}", code_);
    case Kind::AVSessionRuntimeError: return fmt::format("av session runtime error: {}", code_);
    case Kind::AVSessionInterrupted: return fmt::format("av session interrupted: {}", code_);
    case Kind::Other: break;
    }
    return error_.display();
}

dravel_error::Error CaptureSessionError::as_error() const
{
    if (kind_ == Kind::Other) return error_;
    return dravel_error::Error(text());
}

} // namespace dravel_capture
