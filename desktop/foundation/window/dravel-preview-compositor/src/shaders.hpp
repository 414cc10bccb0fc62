#pragma once

// The compositor program. The version line is prepended at compile time
// ("#version 300 es" or "#version 330 core"), so the same text serves an ES
// context and a desktop core one.

namespace dravel_preview_compositor::shaders {

inline constexpr const char* kVertex = R"(
layout(location = 0) in vec4 position;
layout(location = 1) in uint channel;
layout(location = 2) in uint is_nv12;
layout(location = 3) in uint is_dark_mode;
layout(location = 4) in uint mirrored;
flat out uint v_channel;
flat out uint v_is_nv12;
flat out uint v_is_dark_mode;
flat out uint v_mirrored;
void main() {
    gl_Position = vec4(position.x, position.y, 0.0, 1.0);
    v_channel = channel;
    v_is_nv12 = is_nv12;
    v_is_dark_mode = is_dark_mode;
    v_mirrored = mirrored;
}
)";

// Each view is its own draw call with its slot's texture pair bound to units
// 0 and 1, so the program samples one pair and never branches on the slot:
// a software rasteriser runs every side of a branch, and eight sampled pairs
// per fragment cost it ten times the frame. Sampling is at level 0 (every
// texture has one level). The body has no branches for the same reason.
inline constexpr const char* kFragment = R"(
precision highp float;
precision highp int;

// The slot's main texture (the frame, or the luma plane of NV12) and its
// secondary one (the chroma plane of NV12, else a placeholder).
uniform sampler2D t_main;
uniform sampler2D t_secondary;

struct FrameMetadata {
    vec2 position;
    vec2 size;
    vec2 cropping;
    vec2 fill;
};
layout(std140) uniform FramesMetadata {
    FrameMetadata frames_metadata[8];
};
// GL counts fragment rows from the bottom; the metadata counts from the top.
uniform float u_surface_height;

flat in uint v_channel;
flat in uint v_is_nv12;
flat in uint v_is_dark_mode;
flat in uint v_mirrored;
out vec4 out_color;

// NV12 is BT.601 limited range; nothing is clamped here (the framebuffer
// clamps on write).
vec4 sample_texture(sampler2D main_texture, sampler2D secondary_texture, vec2 uv) {
    uv.x = v_mirrored == 1u ? 1.0 - uv.x : uv.x;
    vec4 m = textureLod(main_texture, uv, 0.0);
    vec2 chroma = textureLod(secondary_texture, uv, 0.0).rg - vec2(0.5);
    float y = m.r - 0.06274509804;
    vec4 rgb = vec4(1.164 * y + 1.596 * chroma.y,
                    1.164 * y - 0.392 * chroma.x - 0.813 * chroma.y,
                    1.164 * y + 2.017 * chroma.x,
                    1.0);
    return v_is_nv12 == 1u ? rgb : m;
}

void main() {
    FrameMetadata m = frames_metadata[min(v_channel, 7u)];
    vec2 fragment = vec2(gl_FragCoord.x, u_surface_height - gl_FragCoord.y);
    vec2 xy = (fragment - m.position) / m.size;
    vec2 uv = xy * (vec2(1.0) - m.cropping) + m.cropping * 0.5;
    bool outside = uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0;
    vec4 background = v_is_dark_mode == 1u ? vec4(0.09019607843, 0.09019607843, 0.09019607843, 1.0)
                                           : vec4(0.96484375, 0.973, 0.96484375, 1.0);
    vec4 picture = sample_texture(t_main, t_secondary, uv);
    // A slot past the last one shows blue, which makes the fault visible.
    out_color = v_channel > 7u ? vec4(0.0, 0.0, 1.0, 1.0) : outside ? background : picture;
}
)";

} // namespace dravel_preview_compositor::shaders
