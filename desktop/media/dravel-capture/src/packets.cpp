#include <dravel_capture/packets.hpp>

#include <dravel_log/log.hpp>

namespace dravel_capture {

void report_capture_failure(const char* target, const std::string& failure_text, const dravel_error::Error& error,
                            ErrorSender& errors, const CaptureSourceHandle& source,
                            const char* send_failure_text)
{
    DRAVEL_ERROR(target, "{}{}", failure_text, error.chain_text());
    CaptureErrorPacket packet{std::make_shared<const CaptureSessionError>(CaptureSessionError::other(error)), source};
    if (!errors.send(std::move(packet))) DRAVEL_ERROR(target, "{}channel closed", send_failure_text);
}

} // namespace dravel_capture
