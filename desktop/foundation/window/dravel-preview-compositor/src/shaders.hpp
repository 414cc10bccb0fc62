#pragma once

// The compositor program. The version line and two switches are prepended at
// compile time ("#version 300 es" or "#version 330 core", then NV12 and
// ONE_TEXEL_PER_PIXEL as 0 or 1), so the same text serves an ES context and a
// desktop core one, and each kind of view gets a program without branches.

namespace dravel_preview_compositor::shaders {

inline constexpr const char* kVertex = R"(
layout(location = 0) in vec4 position;
layout(location = 1) in uint channel;
layout(location = 2) in uint is_nv12;
layout(location = 3) in uint is_dark_mode;
layout(location = 4) in uint mirrored;
flat out uint v_is_dark_mode;
flat out uint v_mirrored;
void main() {
    gl_Position = vec4(position.x, position.y, 0.0, 1.0);
    v_is_dark_mode = is_dark_mode;
    v_mirrored = mirrored;
}
)";

// Each view is its own draw call with its slot's texture pair bound to units
// 0 and 1 and its slot in `u_slot`, so the program samples one pair, reads
// its metadata once per draw and never branches: a software rasteriser runs
// every side of a branch, and sampling is nearly all of its cost per
// fragment. Hence one program per kind of view:
// - NV12 samples the chroma plane as well and converts; RGB frames sample
//   their one texture only.
// - ONE_TEXEL_PER_PIXEL, when the picture is the frame's own size at a whole
//   pixel position and uncropped: every fragment centre lies on a texel
//   centre, where linear filtering returns that texel, so the main texture is
//   read with a plain fetch. The chroma plane, at half size, still needs its
//   filter there.
// Sampling is at level 0 (every texture has one level).
inline constexpr const char* kFragment = R"(
precision highp float;
precision highp int;

// The slot's main texture (the frame, or the luma plane of NV12) and its
// secondary one (the chroma plane of NV12, unused otherwise).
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
uniform int u_slot;
// GL counts fragment rows from the bottom; the metadata counts from the top.
uniform float u_surface_height;

flat in uint v_is_dark_mode;
flat in uint v_mirrored;
out vec4 out_color;

void main() {
    FrameMetadata m = frames_metadata[u_slot];
    vec2 fragment = vec2(gl_FragCoord.x, u_surface_height - gl_FragCoord.y);
    vec2 xy = (fragment - m.position) / m.size;
    vec2 uv = xy * (vec2(1.0) - m.cropping) + m.cropping * 0.5;
    bool outside = uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0;
    bool mirrored = v_mirrored == 1u;
    uv.x = mirrored ? 1.0 - uv.x : uv.x;
#if ONE_TEXEL_PER_PIXEL
    ivec2 size = ivec2(m.size);
    ivec2 texel = clamp(ivec2(fragment - m.position), ivec2(0), size - 1);
    texel.x = mirrored ? size.x - 1 - texel.x : texel.x;
    vec4 main_sample = texelFetch(t_main, texel, 0);
#else
    vec4 main_sample = textureLod(t_main, uv, 0.0);
#endif
#if NV12
    // BT.601 limited range; nothing is clamped here (the framebuffer clamps
    // on write).
    vec2 chroma = textureLod(t_secondary, uv, 0.0).rg - vec2(0.5);
    float y = main_sample.r - 0.06274509804;
    vec4 picture = vec4(1.164 * y + 1.596 * chroma.y,
                        1.164 * y - 0.392 * chroma.x - 0.813 * chroma.y,
                        1.164 * y + 2.017 * chroma.x,
                        1.0);
#else
    vec4 picture = main_sample;
#endif
    vec4 background = v_is_dark_mode == 1u ? vec4(0.09019607843, 0.09019607843, 0.09019607843, 1.0)
                                           : vec4(0.96484375, 0.973, 0.96484375, 1.0);
    out_color = outside ? background : picture;
}
)";

} // namespace dravel_preview_compositor::shaders
