#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dravel_error/error.hpp>

// Text rules of the store that need Unicode character properties.

namespace dravel_store::store::project::utils::scene_names {

// The name of a scene the system makes by itself: the base's number (or 1)
// and every existing "<prefix> <n>" name are outnumbered by one.
std::string generate_scene_name(const std::optional<std::string>& base, const std::vector<std::string>& existing);
// The number a name carries when it counts as made from `prefix`.
std::optional<std::int32_t> scene_name_number(std::string_view prefix, std::string_view name);

} // namespace dravel_store::store::project::utils::scene_names

namespace dravel_store::store::project::media::transcription {

// Shares the words of `text` out over the durations, in proportion to them.
dravel_error::Result<std::vector<std::string>> weighted_split(std::string_view text, const std::vector<double>& durations);

} // namespace dravel_store::store::project::media::transcription

namespace dravel_store_core::text {

// Splits at runs of Unicode white space; no empty words.
std::vector<std::string> split_whitespace(std::string_view text);
// Without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
// An optional sign and ASCII digits only, within signed 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text);

} // namespace dravel_store_core::text
