#include <dravel_render/frame.hpp>

#include <algorithm>

namespace dravel_render::video::pipeline {

std::string_view name(CursorImageKind kind)
{
    switch (kind) {
    case CursorImageKind::MacArrow: return "MacArrow";
    case CursorImageKind::MacIBeam: return "MacIBeam";
    case CursorImageKind::MacPointingHand: return "MacPointingHand";
    }
    return "";
}

const Layer* Frame::layer(std::string_view id) const
{
    for (const auto& l : layers) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

Layer* Frame::layer(std::string_view id)
{
    for (auto& l : layers) {
        if (l.id == id) return &l;
    }
    return nullptr;
}

VideoMetadata metadata_of(const Frame& frame, std::int32_t W, std::int32_t H)
{
    VideoMetadata out;
    out.layers.reserve(frame.layers.size());
    float w = static_cast<float>(W), h = static_cast<float>(H);
    float shorter = static_cast<float>(std::min(W, H));
    for (const auto& l : frame.layers) {
        out.layers.push_back({l.id, l.layout_bounds.x / w, l.layout_bounds.y / h, l.layout_bounds.width / w,
                              l.layout_bounds.height / h, l.layout_border_radius / shorter, l.hide_on_cursor_overlap,
                              l.lock_aspect_ratio});
    }
    return out;
}

} // namespace dravel_render::video::pipeline
