#pragma once

#include <span>

#include <dravel_render/frame.hpp>

namespace dravel_render::video::pipeline::source::detail {

// The encoded PNG of a built-in cursor picture (embedded at build time from
// resources/cursors).
std::span<const unsigned char> cursor_png(CursorImageKind kind);

} // namespace dravel_render::video::pipeline::source::detail
