#include "dravel_ipc/frame.hpp"

#include <fmt/format.h>

namespace dravel::ipc {

dravel_error::Result<std::uint32_t> frame_body_length(const std::array<std::uint8_t, 4>& h, ReadingSide side)
{
    const std::uint32_t raw = static_cast<std::uint32_t>(h[0]) << 24 | static_cast<std::uint32_t>(h[1]) << 16 |
                              static_cast<std::uint32_t>(h[2]) << 8 | h[3];
    const auto n = static_cast<std::int32_t>(raw);
    const char* mark = side == ReadingSide::Client ? " (client)" : "";
    if (n <= 0) return dravel_error::fail(fmt::format("Invalid read IPC message size{}: {}", mark, n));
    if (n > kMaxFrameBody) return dravel_error::fail(fmt::format("Read IPC Message size too large{}: {}", mark, n));
    return static_cast<std::uint32_t>(n);
}

void append_frame(std::string& out, std::string_view body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    out += static_cast<char>(n >> 24);
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
    out.append(body);
}

} // namespace dravel::ipc
