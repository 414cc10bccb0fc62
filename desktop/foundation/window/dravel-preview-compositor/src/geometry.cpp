#include <algorithm>

#include <dravel_preview_compositor/compositor.hpp>

namespace dravel_preview_compositor {

FrameMetadata frame_metadata(const View& view, double scale_factor, std::uint32_t frame_width,
                             std::uint32_t frame_height)
{
    const double x = view.x * scale_factor;
    const double y = view.y * scale_factor;
    const double w = view.width * scale_factor;
    const double h = view.height * scale_factor;
    const double tw = frame_width;
    const double th = frame_height;

    FrameMetadata m;
    if (view.sizing_mode.value_or(SizingMode::Contain) == SizingMode::Contain) {
        const double s = std::min(w / tw, h / th);
        m.position = {static_cast<float>(x + (w - s * tw) / 2), static_cast<float>(y + (h - s * th) / 2)};
        m.size = {static_cast<float>(s * tw), static_cast<float>(s * th)};
        return m;
    }
    m.position = {static_cast<float>(x), static_cast<float>(y)};
    m.size = {static_cast<float>(w), static_cast<float>(h)};
    const double frame_ratio = tw / th;
    const double view_ratio = w / h;
    if (frame_ratio > view_ratio) {
        const double scaled = tw * h / th;
        m.cropping[0] = static_cast<float>((scaled - w) / scaled);
    } else if (frame_ratio < view_ratio) {
        const double scaled = th * w / tw;
        m.cropping[1] = static_cast<float>((scaled - h) / scaled);
    }
    return m;
}

std::array<Vertex, 6> view_vertices(const View& view, std::uint32_t slot, double logical_width,
                                    double logical_height, bool is_nv12, bool dark_mode)
{
    const double left = view.x;
    const double top = view.y;
    const double right = left + view.width;
    const double bottom = top + view.height;
    auto corner = [&](double cx, double cy) {
        Vertex v;
        v.position = {static_cast<float>(2 * cx / logical_width - 1), static_cast<float>(1 - 2 * cy / logical_height),
                      0.0f, 1.0f};
        v.channel = slot;
        v.is_nv12 = is_nv12 ? 1 : 0;
        v.is_dark_mode = dark_mode ? 1 : 0;
        v.mirrored = view.mirrored ? 1 : 0;
        return v;
    };
    const Vertex lower_left = corner(left, bottom), lower_right = corner(right, bottom),
                 upper_left = corner(left, top), upper_right = corner(right, top);
    return {lower_left, lower_right, upper_left, upper_left, lower_right, upper_right};
}

dravel_error::Result<Frame> frame_in_buffer(std::span<const std::byte> buffer, std::uint32_t width,
                                            std::uint32_t height, PixelFormat format,
                                            std::span<const SharedPlane> planes)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    if (planes.size() > frame.planes.size())
        return dravel_error::fail("Sample has too many planes: " + std::to_string(planes.size()));
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const SharedPlane& p = planes[i];
        const std::uint64_t end = std::uint64_t{p.offset} + p.size;
        if (end > buffer.size())
            return dravel_error::fail("Plane " + std::to_string(i) + " lies outside the shared buffer: bytes " +
                                      std::to_string(p.offset) + ".." + std::to_string(end) + " of " +
                                      std::to_string(buffer.size()));
        frame.planes[i] = Plane{buffer.subspan(p.offset, p.size), p.bytes_per_row};
    }
    frame.plane_count = static_cast<std::uint8_t>(planes.size());
    return frame;
}

} // namespace dravel_preview_compositor
