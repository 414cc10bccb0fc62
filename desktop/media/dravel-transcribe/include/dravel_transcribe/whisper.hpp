#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dravel_error/error.hpp>
#include <dravel_interval_utils/interval.hpp>
#include <dravel_vad/silero.hpp>
#include <dravel_whisper/binding.hpp>

namespace dravel_transcribe::whisper {

// A word with its times in seconds of the media.
struct TranscriptionToken {
    std::string text;
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const TranscriptionToken&, const TranscriptionToken&) = default;
};

struct TranscriptionSegment {
    std::vector<TranscriptionToken> tokens;
    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

// Fills the destination with up to its size of decoded samples (mono,
// 16 kHz); fewer only when the source has ended.
using SampleSource = std::function<dravel_error::Result<std::size_t>(std::span<float>)>;

// Turns the decoded audio of one recording into timed words: speech found by
// the voice-activity detector is glued together, whisper runs on it alone,
// and every word's time is mapped back onto the media. One per transcription.
class WhisperTranscriber {
public:
    static dravel_error::Result<WhisperTranscriber> create(const std::filesystem::path& whisper_model_path,
                                                           const std::filesystem::path& silero_vad_model_path);

    // Blocks for the whole run. on_progress gets 0..1; is_cancelled is asked
    // before the detector runs and by whisper while it runs (from its threads).
    dravel_error::Result<std::vector<TranscriptionSegment>> transcribe(const SampleSource& source,
                                                                       std::function<void(float)> on_progress,
                                                                       std::function<bool()> is_cancelled);

private:
    WhisperTranscriber(dravel_vad::silero::SileroVad vad, dravel_whisper::WhisperModel model,
                       dravel_whisper::WhisperDecodeState state);
    dravel_vad::silero::SileroVad vad_;
    dravel_whisper::WhisperModel model_;
    dravel_whisper::WhisperDecodeState state_;
};

// The steps of a transcription that need no model (tested on their own).
namespace detail {

struct SpeechLayout {
    std::vector<dravel_interval_utils::Interval> original;  // in ticks of the media
    std::vector<dravel_interval_utils::Interval> retimed;   // in ticks of the glued speech
    std::vector<float> speech;
};

// Grows the ranges by 50 ms on each side, melts what touches, and glues the
// samples of each range together.
SpeechLayout cut_and_glue(std::span<const float> samples, const std::vector<dravel_interval_utils::Interval>& ranges);

// One whisper piece with times in seconds of the media.
struct Piece {
    std::string text;
    double start = 0.0;
    double end = 0.0;
};

// Maps a piece from speech time (t0, t1 in 10 ms units) onto the media. A
// piece that starts at or after the end of the speech is placed at the end
// of the last range.
std::optional<Piece> retime(const SpeechLayout& layout, std::string text, std::int64_t t0, std::int64_t t1);

bool is_marker(std::string_view text);

// Joins a segment's pieces into trimmed words.
std::vector<TranscriptionToken> join_words(const std::vector<Piece>& pieces);

// Reads the whole source in batches of 480,000 samples.
dravel_error::Result<std::vector<float>> collect_all(const SampleSource& source);

} // namespace detail

} // namespace dravel_transcribe::whisper
