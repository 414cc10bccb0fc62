#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <dravel_error/error.hpp>

namespace dravel::ipc {

// Longest frame body: 2^29 - 1 bytes.
inline constexpr std::int32_t kMaxFrameBody = 0x1FFFFFFF;

// Which end reads: the main side reads client frames, the connecting side
// main frames. Their size errors differ by a "(client)" mark.
enum class ReadingSide : std::uint8_t { Main, Client };

// The body length announced by a 4-byte big-endian header, or the refusal of
// a length of 0, a negative one or one above kMaxFrameBody.
dravel_error::Result<std::uint32_t> frame_body_length(const std::array<std::uint8_t, 4>& header, ReadingSide side);

// Appends the 4-byte big-endian length of `body`, then `body`.
void append_frame(std::string& out, std::string_view body);

} // namespace dravel::ipc
