#pragma once

// The compositor program. The version line and two switches are prepended at
// compile time ("#version 300 es" or "#version 330 core", then NV12 and
// LETTERBOX as 0 or 1), so the same text serves an ES context and a desktop
// core one, and each kind of view gets a program without branches.

namespace dravel_preview_compositor::shaders {

// Each view is its own draw call with its slot's texture pair bound to units
// 0 and 1. The picture's coordinates are an affine function of the pixel
// position, so they are worked out at the view's corners from the slot's
// metadata and interpolated, rather than per fragment: the software
// rasteriser pays for every uniform read and every operation of every
// fragment.
inline constexpr const char* kVertex = R"(
layout(location = 0) in vec4 position;
layout(location = 1) in uint channel;
layout(location = 2) in uint is_nv12;
layout(location = 3) in uint is_dark_mode;
layout(location = 4) in uint mirrored;

struct FrameMetadata {
    vec2 position;
    vec2 size;
    vec2 cropping;
    vec2 fill;
};
layout(std140) uniform FramesMetadata {
    FrameMetadata frames_metadata[8];
};
// The surface in physical pixels.
uniform vec2 u_surface_size;

// Where the fragment lies in the frame: 0 to 1 across the picture (cropping
// and mirroring applied), beyond outside it.
out vec2 v_uv;
// A 256th of a pixel in those units: centres that close to the picture's
// edge count as on it, whatever the rounding of the corners.
flat out vec2 v_tolerance;
flat out vec4 v_background;

void main() {
    gl_Position = vec4(position.x, position.y, 0.0, 1.0);
    FrameMetadata m = frames_metadata[min(channel, 7u)];
    // The corner in physical pixels, origin top left.
    vec2 corner = vec2(position.x + 1.0, 1.0 - position.y) * 0.5 * u_surface_size;
    vec2 scale = (vec2(1.0) - m.cropping) / m.size;
    vec2 uv = (corner - m.position) * scale + m.cropping * 0.5;
    v_uv = vec2(mirrored == 1u ? 1.0 - uv.x : uv.x, uv.y);
    v_tolerance = scale / 256.0;
    v_background = is_dark_mode == 1u ? vec4(0.09019607843, 0.09019607843, 0.09019607843, 1.0)
                                      : vec4(0.96484375, 0.973, 0.96484375, 1.0);
}
)";

// NV12 samples the chroma plane as well and converts; RGB frames sample
// their one texture only. Without LETTERBOX the picture covers the whole
// view (fill, or contain at the view's own proportions), so no fragment can
// fall outside it. Sampling is at level 0 (every texture has one
// level), filtered as the sampler bound to the unit says.
inline constexpr const char* kFragment = R"(
precision highp float;

// The slot's main texture (the frame, or the luma plane of NV12) and its
// secondary one (the chroma plane of NV12, unused otherwise).
uniform sampler2D t_main;
uniform sampler2D t_secondary;

in vec2 v_uv;
flat in vec2 v_tolerance;
flat in vec4 v_background;
out vec4 out_color;

void main() {
    vec4 main_sample = textureLod(t_main, v_uv, 0.0);
#if NV12
    // BT.601 limited range; nothing is clamped here (the framebuffer clamps
    // on write).
    vec2 chroma = textureLod(t_secondary, v_uv, 0.0).rg - vec2(0.5);
    float y = main_sample.r - 0.06274509804;
    vec4 picture = vec4(1.164 * y + 1.596 * chroma.y,
                        1.164 * y - 0.392 * chroma.x - 0.813 * chroma.y,
                        1.164 * y + 2.017 * chroma.x,
                        1.0);
#else
    vec4 picture = main_sample;
#endif
#if LETTERBOX
    bool outside = any(lessThan(v_uv, -v_tolerance)) || any(greaterThan(v_uv, vec2(1.0) + v_tolerance));
    out_color = outside ? v_background : picture;
#else
    out_color = picture;
#endif
}
)";

} // namespace dravel_preview_compositor::shaders
