#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include <dravel_error/error.hpp>

namespace dravel_capture {

// The capture component's failure. Only `Other` is produced here; the other
// variants name failures of capture back ends of other systems, which the
// local capture service still maps.
class CaptureSessionError {
public:
    enum class Kind : std::uint8_t {
        Disconnected = 0,
        SCKTimeout = 1,
        SCKStreamError = 2,
        AVSessionRuntimeError = 3,
        AVSessionInterrupted = 4,
        Other = 5,
    };

    static CaptureSessionError disconnected() { return CaptureSessionError(Kind::Disconnected, 0, {}); }
    static CaptureSessionError sck_timeout() { return CaptureSessionError(Kind::SCKTimeout, 0, {}); }
    static CaptureSessionError sck_stream_error(std::int32_t code) { return {Kind::SCKStreamError, code, {}}; }
    static CaptureSessionError av_session_runtime_error(std::int32_t code)
    {
        return {Kind::AVSessionRuntimeError, code, {}};
    }
    static CaptureSessionError av_session_interrupted(std::int32_t code)
    {
        return {Kind::AVSessionInterrupted, code, {}};
    }
    static CaptureSessionError other(dravel_error::Error error) { return {Kind::Other, 0, std::move(error)}; }

    Kind kind() const { return kind_; }
    std::int32_t code() const { return code_; }
    // The wrapped error of `Other`; an empty error otherwise.
    const dravel_error::Error& error() const { return error_; }
    // "disconnected", "sck stream error: -3", ... ; for Other the wrapped error's own text.
    std::string text() const;
    // The error as a plain error value (Other gives the wrapped one with its causes).
    dravel_error::Error as_error() const;

private:
    CaptureSessionError(Kind kind, std::int32_t code, dravel_error::Error error)
        : kind_(kind), code_(code), error_(std::move(error))
    {
    }
    Kind kind_;
    std::int32_t code_;
    dravel_error::Error error_;
};

template <class T>
using CaptureResult = tl::expected<T, CaptureSessionError>;

} // namespace dravel_capture
