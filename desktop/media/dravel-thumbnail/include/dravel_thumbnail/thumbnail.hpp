#pragma once

// A small JPEG still of a video file at a given time, fitted into a box with
// its aspect ratio kept (one side fills the box; a small frame is enlarged).
// Frames are decoded at 1/16 of the recorded size; only one is converted.

#include <cstdint>
#include <filesystem>

#include <dravel_decode/decoder.hpp>
#include <dravel_error/error.hpp>
#include <dravel_thumbnail/generated/thumbnail.hpp>

namespace dravel_thumbnail {

struct ThumbnailArgs {
    std::filesystem::path path;
    double time = 0.0;  // seconds; seeks only when above 0
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
};

dravel_error::Result<Thumbnail> generate_thumbnail(ThumbnailArgs args);

// The first video frame the decoder yields; audio before it is passed over.
// "no video sample found" when the file has no video or the stream ends first.
dravel_error::Result<dravel_sample::VideoSampleHandle> first_video_sample(dravel_decode::Decoder& decoder);

// Lanczos-3 resize to the fitted size, JPEG at quality 90. BGRA and RGBA only.
dravel_error::Result<Thumbnail> encode_thumbnail(const dravel_sample::VideoSample& sample, std::uint32_t max_width,
                                                 std::uint32_t max_height);

// The fitted size of a width x height picture in a max_width x max_height box.
std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                                            std::uint32_t max_height);

} // namespace dravel_thumbnail
