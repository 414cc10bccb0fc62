#pragma once

// GLSL ES 3.00 programs of the canvas. Colours inside the canvas are kept in
// BGRA channel order (blue in the first channel), premultiplied, so that
// reading the surface back as RGBA bytes gives BGRA memory without a pass.

namespace dravel_gl::shaders {

// Local (pre-rotation) positions in, target pixels out; target pixel rows
// run top to bottom from row 0.
inline constexpr const char* kVertex = R"(#version 300 es
layout(location = 0) in vec2 a_local;
uniform mat3 u_to_target;
uniform vec2 u_target_size;
out vec2 v_local;
void main() {
    vec2 t = (u_to_target * vec3(a_local, 1.0)).xy;
    v_local = a_local;
    gl_Position = vec4(t / u_target_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The picture mapped onto the destination, transparent outside it, inside an
// anti-aliased rounded rectangle, at the paint's alpha. The declarations are
// shared by the drawing and by the shadow mask, which needs the same alpha.
#define DRAVEL_SHAPE_DECLARATIONS \
    "precision highp float;\n" \
    "in vec2 v_local;\n" \
    "uniform sampler2D u_image;\n" \
    "uniform vec2 u_image_size;\n" \
    "uniform bool u_swap;\n" \
    /* picture x = map.x * p.x + map.y, picture y = map.z * p.y + map.w */ \
    "uniform vec4 u_map;\n" \
    /* left, top, right, bottom */ \
    "uniform vec4 u_rect;\n" \
    "uniform float u_radius;\n" \
    "uniform float u_alpha;\n" \
    /* 0: the edges as drawn at full size; else both edges fade over that */ \
    /* many drawing pixels (a drawing made at a reduced size, whose texels */ \
    /* then fade linearly across the edge wherever it falls between them) */ \
    "uniform float u_soft;\n" \
    "uniform vec2 u_picture_scale;\n" /* drawing pixels a picture pixel */ \
    "out vec4 o;\n" \
    "vec2 picture_at(vec2 p) { return vec2(u_map.x * p.x + u_map.y, u_map.z * p.y + u_map.w); }\n" \
    /* decal edge of the picture times the shape's coverage times the alpha */ \
    "float weight_at(vec2 p, vec2 img) {\n" \
    "    vec2 inside = min(img, u_image_size - img);\n" \
    "    vec2 centre = (u_rect.xy + u_rect.zw) * 0.5;\n" \
    "    vec2 half_size = (u_rect.zw - u_rect.xy) * 0.5;\n" \
    "    float r = clamp(u_radius, 0.0, min(half_size.x, half_size.y));\n" \
    "    vec2 q = abs(p - centre) - half_size + r;\n" \
    "    float sd = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;\n" \
    "    if (u_soft > 0.0) {\n" \
    "        vec2 out_inside = inside * u_picture_scale;\n" \
    "        return clamp(min(out_inside.x, out_inside.y) / u_soft + 0.5, 0.0, 1.0) *\n" \
    "               clamp(0.5 - sd / u_soft, 0.0, 1.0) * u_alpha;\n" \
    "    }\n" \
    "    float edge = clamp(min(inside.x, inside.y) + 0.5, 0.0, 1.0);\n" \
    "    return edge * clamp(0.5 - sd, 0.0, 1.0) * u_alpha;\n" \
    "}\n"

inline constexpr const char* kPicture = "#version 300 es\n" DRAVEL_SHAPE_DECLARATIONS R"(
void main() {
    vec2 img = picture_at(v_local);
    vec4 c = texture(u_image, img / u_image_size);
    if (u_swap) c = c.bgra;
    o = c * weight_at(v_local, img);
}
)";

// The same drawing where the shape's coverage and the picture's edge are
// certainly whole (inside the straight part of the rounded rectangle, half a
// texel or more inside the picture): only the alpha is left of the weight.
inline constexpr const char* kPictureInterior = "#version 300 es\n" DRAVEL_SHAPE_DECLARATIONS R"(
void main() {
    vec2 img = picture_at(v_local);
    vec4 c = texture(u_image, img / u_image_size);
    if (u_swap) c = c.bgra;
    o = c * u_alpha;
}
)";

// The drawing's alpha averaged over factor x factor blocks of pixels (one
// point per 2 x 2 pixels), one output texel per block. Positions are
// pixels of the drawing; a block's texel centre lies at its middle.
// Compiled once per factor (`FACTOR` defined before it), and for a picture
// whose every pixel is opaque once more with `OPAQUE_PICTURE` defined: its
// alpha is 1 and is not read.
inline constexpr const char* kShapeMask = DRAVEL_SHAPE_DECLARATIONS R"(
#define TAPS (FACTOR > 1 ? FACTOR / 2 : 1)
void main() {
    vec2 base = v_local - 0.5 * float(FACTOR);
    float sum = 0.0;
    for (int j = 0; j < TAPS; j++) {
        for (int i = 0; i < TAPS; i++) {
            vec2 p = FACTOR == 1 ? base + 0.5 : base + vec2(float(2 * i + 1), float(2 * j + 1));
            vec2 img = picture_at(p);
#ifdef OPAQUE_PICTURE
            sum += weight_at(p, img);
#else
            sum += textureLod(u_image, img / u_image_size, 0.0).a * weight_at(p, img);
#endif
        }
    }
    o = vec4(sum * (1.0 / float(TAPS * TAPS)));
}
)";

#undef DRAVEL_SHAPE_DECLARATIONS

// One mipmap level from the one above it: each texel the bilinear average at
// its centre, which for even sizes is the 2 x 2 box below it.
inline constexpr const char* kMipLevel = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_src;
uniform vec2 u_size;
out vec4 o;
void main() {
    o = texture(u_src, v_local / u_size);
}
)";

inline constexpr const char* kGradient = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform vec2 u_p0;
uniform vec2 u_p1;
uniform vec4 u_c0;
uniform vec4 u_c1;
out vec4 o;
void main() {
    vec2 d = u_p1 - u_p0;
    float t = clamp(dot(v_local - u_p0, d) / dot(d, d), 0.0, 1.0);
    o = mix(u_c0, u_c1, t);
}
)";

// Samples along the motion from the previous destination, equal weights:
// the sample at p + m x power for power = first, first - step, ... (`SAMPLES`
// of them), m the motion of p. Twenty from power 1 down by zoom_factor / 20
// is the motion blur; the renderer may split those twenty into two passes.
// Compiled once per sample count (`SAMPLES` defined before it): loops of a
// fixed length unroll, which the CPU rasteriser runs far faster.
inline constexpr const char* kMotionBlur = R"(
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform vec2 u_layer_origin;
uniform vec2 u_layer_size;
uniform vec2 u_layer_fit;   // the layer's share of its texture
uniform vec2 u_layer_last;  // the centre of the layer's last texel
uniform vec2 current_size;
uniform vec2 current_origin;
uniform vec2 previous_size;
uniform vec2 previous_origin;
uniform float u_first_power;
uniform float u_power_step;
out vec4 o;
void main() {
    vec2 p = v_local;
    vec2 n = (p - current_origin) / current_size;
    vec2 q = n * previous_size + previous_origin;
    vec2 m = p - q;
    // Texture coordinates of p and of the motion; outside the layer counts
    // as transparent.
    vec2 uv = (p - u_layer_origin) / u_layer_size * u_layer_fit;
    vec2 um = m / u_layer_size * u_layer_fit;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < SAMPLES; i++) {
        vec2 at = uv + um * (u_first_power - u_power_step * float(i));
        vec2 inside = step(vec2(0.0), at) * step(at, u_layer_fit);
        sum += texture(u_layer, min(at, u_layer_last)) * (inside.x * inside.y);
    }
    o = sum * (1.0 / float(SAMPLES));
}
)";

// Alpha of a layer averaged over factor x factor blocks, one output texel
// per block; positions are pixels of the drawing, the layer transparent
// outside its rectangle.
// Compiled once per factor (`FACTOR` defined before it).
inline constexpr const char* kDownsample = R"(
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform vec2 u_layer_origin;
uniform vec2 u_layer_size;
uniform vec2 u_layer_fit;
uniform vec2 u_layer_last;
out vec4 o;
#define TAPS (FACTOR > 1 ? FACTOR / 2 : 1)
void main() {
    vec2 base = v_local - 0.5 * float(FACTOR);
    float sum = 0.0;
    for (int j = 0; j < TAPS; j++) {
        for (int i = 0; i < TAPS; i++) {
            vec2 at = FACTOR == 1 ? base + 0.5 : base + vec2(float(2 * i + 1), float(2 * j + 1));
            vec2 uv = (at - u_layer_origin) / u_layer_size;
            vec2 inside = step(vec2(0.0), uv) * step(uv, vec2(1.0));
            sum += texture(u_layer, min(uv * u_layer_fit, u_layer_last)).a * (inside.x * inside.y);
        }
    }
    o = vec4(sum * (1.0 / float(TAPS * TAPS)));
}
)";

// One direction of a Gaussian blur of the mask; compiled once per radius
// (`RADIUS` defined before it). Taps k and k + 1 (k odd) are read together
// by one linear fetch between the two texels, weighted by their sum: the
// same sum with about half the reads. Reads beyond the mask repeat its edge
// texels: a mask reaches 3 sigma and a pixel beyond the drawing, where it
// is empty, or (a drawing cut to what the canvas can show) further beyond
// what the canvas shows than the blur reaches.
inline constexpr const char* kGaussian = R"(
precision highp float;
in vec2 v_local;
uniform sampler2D u_src;
uniform vec2 u_size;     // texels of the mask
uniform vec2 u_storage;  // texels of its texture
uniform vec2 u_dir;
uniform float u_weights[RADIUS + 1];
#define PAIRS (RADIUS / 2)
uniform float u_pair_weights[PAIRS + 1];  // w[k] + w[k + 1]
uniform float u_pair_offsets[PAIRS + 1];  // k + w[k + 1] / (w[k] + w[k + 1])
out vec4 o;
float tap(vec2 at) {
    return texture(u_src, clamp(at, vec2(0.5), u_size - 0.5) / u_storage).r;
}
void main() {
    float sum = tap(v_local) * u_weights[0];
    for (int i = 0; i < PAIRS; i++) {
        vec2 d = u_dir * u_pair_offsets[i];
        sum += (tap(v_local + d) + tap(v_local - d)) * u_pair_weights[i];
    }
    if (RADIUS % 2 == 1) {
        sum += (tap(v_local + u_dir * float(RADIUS)) + tap(v_local - u_dir * float(RADIUS))) * u_weights[RADIUS];
    }
    o = vec4(sum);
}
)";

// The shadow alone, from its blurred mask; drawn under the drawing.
inline constexpr const char* kShadow = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_shadow;
uniform vec2 u_shadow_origin;  // drawing pixels where the mask starts
uniform vec2 u_shadow_extent;  // drawing pixels the mask covers
uniform vec2 u_shadow_offset;
uniform vec4 u_shadow_color;   // premultiplied, canvas order
uniform vec2 u_shadow_fit;     // the mask's share of its texture
uniform vec2 u_shadow_last;    // the centre of the mask's last texel
out vec4 o;
void main() {
    vec2 suv = (v_local - u_shadow_offset - u_shadow_origin) / u_shadow_extent;
    o = u_shadow_color * texture(u_shadow, min(suv * u_shadow_fit, u_shadow_last)).r;
}
)";

// A picture drawn at a reduced size, enlarged onto the canvas over parts
// that lie inside it: uv = (p - origin) x scale.
inline constexpr const char* kEnlarge = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform vec2 u_origin;
uniform vec2 u_scale;
out vec4 o;
void main() {
    o = texture(u_layer, (v_local - u_origin) * u_scale);
}
)";

// The filtered drawing over its shadow.
inline constexpr const char* kComposite = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform sampler2D u_shadow;
uniform vec2 u_layer_origin;
uniform vec2 u_layer_size;
uniform vec2 u_shadow_extent;  // layer pixels the shadow texture covers
uniform vec2 u_shadow_offset;
uniform vec4 u_shadow_color;   // premultiplied, canvas order
uniform bool u_has_shadow;
uniform vec2 u_layer_fit;      // shares of their textures and last texel centres
uniform vec2 u_layer_last;
uniform vec2 u_shadow_fit;
uniform vec2 u_shadow_last;
out vec4 o;
void main() {
    vec2 uv = (v_local - u_layer_origin) / u_layer_size;
    vec4 content = vec4(0.0);
    if (uv.x >= 0.0 && uv.y >= 0.0 && uv.x <= 1.0 && uv.y <= 1.0) content = texture(u_layer, min(uv * u_layer_fit, u_layer_last));
    vec4 shadow = vec4(0.0);
    if (u_has_shadow) {
        vec2 suv = (v_local - u_shadow_offset - u_layer_origin) / u_shadow_extent;
        if (suv.x >= 0.0 && suv.y >= 0.0 && suv.x <= 1.0 && suv.y <= 1.0)
            shadow = u_shadow_color * texture(u_shadow, min(suv * u_shadow_fit, u_shadow_last)).r;
    }
    o = content + shadow * (1.0 - content.a);
}
)";

} // namespace dravel_gl::shaders
