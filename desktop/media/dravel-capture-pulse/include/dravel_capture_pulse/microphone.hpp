#pragma once

// Microphones through PulseAudio: the sources and one capture thread per
// microphone. No PulseAudio type appears here.
//
// Contract of MicrophoneCapture:
//  1. `create` starts the thread, which connects, opens the record stream
//     (not yet running) and waits. A set-up failure reaches the error sink.
//  2. `start` lets the stream run; later calls change nothing. It fails with
//     "sending on a closed channel" when the thread has already ended.
//  3. `request_stop` ends the thread (before `start`: without ever starting
//     the stream). It never fails.
//  4. Sinks are called on the capture thread, never re-entrantly, and must not
//     block: the sample sink once per fragment in capture order, the error
//     sink at most once, after which the thread ends.
//  5. Destroying the capture requests the stop and joins the thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_sample/sample.hpp>
#include <dravel_shared_pool/pool.hpp>

namespace dravel_capture_pulse {

struct SupportedConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    friend bool operator==(const SupportedConfig&, const SupportedConfig&) = default;
};

// "SupportedConfig { channels: 2, sample_rate: 48000 }"
std::string debug_text(const SupportedConfig& config);

struct MicrophoneSource {
    std::string id;    // the PulseAudio source name
    std::string name;  // its description
    bool is_default = false;
    // Mono configurations by ascending rate, then stereo ones (stereo only for
    // sources of two channels or more).
    std::vector<SupportedConfig> supported_configs;
};

// The rates offered for every channel count, in probe order.
inline constexpr std::uint32_t kProbeRates[] = {16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000};

// The configurations a source of `channels` channels offers.
std::vector<SupportedConfig> supported_configs_for(std::uint32_t channels);

// 48000 Hz before 44100 Hz (most channels first), otherwise the highest rate
// with the most channels; "No supported configs found" for an empty list.
dravel_error::Result<SupportedConfig> best_supported_config(const MicrophoneSource& source);

// Every source of the server that is not the monitor of a sink, in the
// server's order. Fails when the server cannot be reached.
dravel_error::Result<std::vector<MicrophoneSource>> list_microphone_sources();

// One captured fragment: interleaved 32-bit floats in a pooled buffer.
class MicrophoneAudioSample final : public dravel_sample::AudioSample {
public:
    MicrophoneAudioSample(dravel_shared_pool::SharedBuffer buffer, dravel_time::Time time, std::uint64_t samples,
                          std::uint32_t channels, std::uint32_t sample_rate);
    std::uint32_t sample_rate() const override { return sample_rate_; }
    dravel_sample::AudioSampleChannelLayout channel_layout() const override;
    dravel_time::Time time() const override { return time_; }
    std::uint64_t samples() const override { return samples_; }
    std::span<const float> data_contents() const override;
    std::optional<dravel_shared_pool::SharedBufferRef> data_shared_ref() const override { return buffer_.shared_ref(); }

private:
    dravel_shared_pool::SharedBuffer buffer_;
    dravel_time::Time time_;
    std::uint64_t samples_;
    std::uint32_t channels_;
    std::uint32_t sample_rate_;
};

using SampleSink = std::function<void(dravel_sample::AudioSampleHandle)>;
using ErrorSink = std::function<void(dravel_error::Error)>;

namespace detail {
struct SessionControl;
}

class MicrophoneCapture {
public:
    static dravel_error::Result<std::unique_ptr<MicrophoneCapture>> create(MicrophoneSource source,
                                                                           bool default_processing,
                                                                           dravel_shared_pool::ProducerPool pool,
                                                                           SampleSink on_sample, ErrorSink on_error);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    dravel_error::Result<void> start();
    void request_stop();

    const MicrophoneSource& source() const { return source_; }

private:
    MicrophoneCapture(MicrophoneSource source, std::shared_ptr<detail::SessionControl> control);

    MicrophoneSource source_;
    std::shared_ptr<detail::SessionControl> control_;
    std::thread thread_;
};

} // namespace dravel_capture_pulse
