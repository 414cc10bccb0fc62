#pragma once

// A compact waveform of a media file's audio for drawing: for every slice of
// time an eased minimum and maximum, each one byte (127 silence, 0 full
// negative scale, 255 full positive scale). The audio is read as mono at
// 16 kHz; a slice holds trunc(16000 / pps) values (the last may hold fewer).

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <dravel_error/error.hpp>

namespace dravel_waveform {

struct WaveformArgs {
    std::filesystem::path path;
    float pps = 0.0f;  // slices per second
};

// Two bytes per slice, minimum first. Fails only when the file cannot be
// opened ("unable to open decoder"); a decoding error later ends the waveform.
dravel_error::Result<std::vector<std::uint8_t>> compute_waveform(WaveformArgs args);

// Values per slice for a rate of `pps`: 0 for negative, NaN and above 16000,
// the largest count for 0.
std::uint64_t bucket_size(float pps);
// The two bytes of one slice.
std::uint8_t min_byte(float minimum);
std::uint8_t max_byte(float maximum);

} // namespace dravel_waveform
