#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <dravel_error/error.hpp>

namespace dravel_audio_filter {

// What one read of an audio source gave: `frames` whole frames written from
// the start of the destination, the first at stream frame `position`; or the
// end of the stream.
struct AudioRead {
    std::int64_t position = 0;
    std::size_t frames = 0;
    bool end = false;

    static AudioRead data(std::int64_t position, std::size_t frames) { return {position, frames, false}; }
    static AudioRead end_of_stream() { return {0, 0, true}; }
    bool is_end() const { return end; }
    friend bool operator==(const AudioRead&, const AudioRead&) = default;
};

using ReadResult = dravel_error::Result<AudioRead>;

// A source of interleaved 32-bit float audio, the interface of every source
// and filter of the render audio graph. Positions are frame indexes on the
// stream's time line at its own rate.
//
// Rules for implementers and callers:
//  1. A source is used by one thread at a time; calls never nest.
//  2. read writes whole frames of `channels` samples, never more than the
//     destination holds, and reports where the first one sits.
//  3. After End, a source keeps answering End until a seek succeeds.
//  4. Errors are values; nothing throws across this interface.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual dravel_error::Result<void> seek(std::int64_t target) = 0;
    virtual ReadResult read(std::size_t channels, std::span<float> destination) = 0;
};

} // namespace dravel_audio_filter
