#pragma once

// The slot through which microphones plug into the capture component. A
// microphone backend lists the microphones (for the source manager) and
// makes one capture per requested microphone (for the capture manager).
// The process-wide backend is made on first use by
// make_default_microphone_backend() (src/microphone/default_backend.cpp);
// tests may install another.

#include <memory>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_shared_pool/pool.hpp>

#include <dravel_capture/packets.hpp>
#include <dravel_capture/source.hpp>

namespace dravel_capture {

struct MicrophoneSpec {
    CaptureSourceHandle source;
    // True keeps the device's own processing; false asks for a raw stream.
    bool default_processing = false;
};

struct MicrophoneCaptureParameters {
    MicrophoneSpec spec;
    dravel_shared_pool::ProducerPool pool;
    // The high-priority queue: one packet per captured block (an Audio sample).
    SampleSender sample_sender;
    // At most one packet, when the capture thread ends in failure.
    ErrorSender error_sender;
};

// One microphone's capture. Made waiting; it captures between start and
// request_stop. Releasing it sends the stop request and ends its thread.
class MicrophoneCapture {
public:
    virtual ~MicrophoneCapture() = default;
    // Fails ("sending on a closed channel") when the capture thread has ended.
    virtual dravel_error::Result<void> start() = 0;
    // Never fails; before start the thread ends without opening its stream.
    virtual void request_stop() = 0;
};

class MicrophoneBackend {
public:
    virtual ~MicrophoneBackend() = default;
    // The microphones, the default one marked; an error fails the whole listing.
    virtual dravel_error::Result<std::vector<CaptureSourceHandle>> list_sources() = 0;
    virtual dravel_error::Result<std::unique_ptr<MicrophoneCapture>> create_capture(
        MicrophoneCaptureParameters parameters) = 0;
};

// The backend of this process (made on first use).
std::shared_ptr<MicrophoneBackend> microphone_backend();
// Replaces it (tests); nullptr goes back to the default on next use.
void set_microphone_backend(std::shared_ptr<MicrophoneBackend> backend);
// The default backend; a build without a sound-server backend lists no
// microphone and refuses to capture one.
std::shared_ptr<MicrophoneBackend> make_default_microphone_backend();

} // namespace dravel_capture
