#include <dravel_capture/microphone.hpp>

namespace dravel_capture {

namespace {
// Until a sound-server backend is built in: no microphone is listed, and a
// requested one cannot be captured.
class NoMicrophones final : public MicrophoneBackend {
public:
    dravel_error::Result<std::vector<CaptureSourceHandle>> list_sources() override
    {
        return std::vector<CaptureSourceHandle>{};
    }
    dravel_error::Result<std::unique_ptr<MicrophoneCapture>> create_capture(MicrophoneCaptureParameters) override
    {
        return dravel_error::fail("Microphone capture is not available");
    }
};
} // namespace

std::shared_ptr<MicrophoneBackend> make_default_microphone_backend() { return std::make_shared<NoMicrophones>(); }

} // namespace dravel_capture
