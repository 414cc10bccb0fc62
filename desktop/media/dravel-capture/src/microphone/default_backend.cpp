#include <dravel_capture/microphone.hpp>
#include <dravel_capture_pulse/microphone.hpp>
#include <dravel_log/log.hpp>

namespace dravel_capture {

namespace {

constexpr const char* kTarget = "dravel_capture::capture::microphone::session";

// A microphone of the sound server as a capture source.
class PulseMicrophoneSource final : public CaptureSource {
public:
    explicit PulseMicrophoneSource(dravel_capture_pulse::MicrophoneSource source) : source_(std::move(source)) {}
    const std::string& id() const override { return source_.id; }
    const std::string& name() const override { return source_.name; }
    SourceKind kind() const override { return SourceKind::microphone(); }
    bool is_default() const override { return source_.is_default; }
    const dravel_capture_pulse::MicrophoneSource& native() const { return source_; }

private:
    dravel_capture_pulse::MicrophoneSource source_;
};

class PulseCapture final : public MicrophoneCapture {
public:
    explicit PulseCapture(std::unique_ptr<dravel_capture_pulse::MicrophoneCapture> capture) : capture_(std::move(capture)) {}
    dravel_error::Result<void> start() override { return capture_->start(); }
    void request_stop() override { capture_->request_stop(); }

private:
    std::unique_ptr<dravel_capture_pulse::MicrophoneCapture> capture_;
};

class PulseMicrophones final : public MicrophoneBackend {
public:
    dravel_error::Result<std::vector<CaptureSourceHandle>> list_sources() override
    {
        auto listed = dravel_capture_pulse::list_microphone_sources();
        if (!listed) return dravel_error::fail(listed.error());
        std::vector<CaptureSourceHandle> out;
        for (auto& s : *listed) out.push_back(std::make_shared<PulseMicrophoneSource>(std::move(s)));
        return out;
    }

    dravel_error::Result<std::unique_ptr<MicrophoneCapture>> create_capture(MicrophoneCaptureParameters p) override
    {
        const auto* native = dynamic_cast<const PulseMicrophoneSource*>(p.spec.source.get());
        if (!native) return dravel_error::fail("Failed to downcast source to NativeMicrophoneSource");
        CaptureSourceHandle source = p.spec.source;
        auto samples = std::move(p.sample_sender);
        auto errors = std::move(p.error_sender);
        auto capture = dravel_capture_pulse::MicrophoneCapture::create(
            native->native(), p.spec.default_processing, std::move(p.pool),
            [samples, source](dravel_sample::AudioSampleHandle sample) mutable {
                // Nobody listening yet is not a failure: the sample is dropped.
                if (!samples.send(CaptureSamplePacket{std::move(sample), source})) {
                    DRAVEL_ERROR(kTarget, "Error sending sample packet: channel closed");
                }
            },
            [errors, source](dravel_error::Error error) mutable {
                auto shared = std::make_shared<const CaptureSessionError>(CaptureSessionError::other(std::move(error)));
                if (!errors.send(CaptureErrorPacket{std::move(shared), source})) {
                    DRAVEL_ERROR(kTarget, "Error sending error packet: channel closed");
                }
            });
        if (!capture) return dravel_error::fail(capture.error());
        return std::unique_ptr<MicrophoneCapture>(new PulseCapture(std::move(*capture)));
    }
};

} // namespace

std::shared_ptr<MicrophoneBackend> make_default_microphone_backend() { return std::make_shared<PulseMicrophones>(); }

} // namespace dravel_capture
