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
// anti-aliased rounded rectangle, at the paint's alpha.
inline constexpr const char* kPicture = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_image;
uniform vec2 u_image_size;
uniform bool u_swap;
uniform vec4 u_map;   // picture x = map.x * p.x + map.y, picture y = map.z * p.y + map.w
uniform vec4 u_rect;  // left, top, right, bottom
uniform float u_radius;
uniform float u_alpha;
out vec4 o;
void main() {
    vec2 p = v_local;
    vec2 img = vec2(u_map.x * p.x + u_map.y, u_map.z * p.y + u_map.w);
    vec2 inside = min(img, u_image_size - img);
    float edge = clamp(min(inside.x, inside.y) + 0.5, 0.0, 1.0);
    vec4 c = texture(u_image, img / u_image_size) * edge;
    if (u_swap) c = c.bgra;
    vec2 centre = (u_rect.xy + u_rect.zw) * 0.5;
    vec2 half_size = (u_rect.zw - u_rect.xy) * 0.5;
    float r = clamp(u_radius, 0.0, min(half_size.x, half_size.y));
    vec2 q = abs(p - centre) - half_size + r;
    float sd = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
    float coverage = clamp(0.5 - sd, 0.0, 1.0);
    o = c * (coverage * u_alpha);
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

// Twenty samples along the motion from the previous destination, equal
// weights, the sampled point itself not among them.
inline constexpr const char* kMotionBlur = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform vec2 u_layer_origin;
uniform vec2 u_layer_size;
uniform vec2 current_size;
uniform vec2 current_origin;
uniform vec2 previous_size;
uniform vec2 previous_origin;
uniform float zoom_factor;
out vec4 o;
vec4 decal(vec2 s) {
    vec2 uv = (s - u_layer_origin) / u_layer_size;
    if (uv.x < 0.0 || uv.y < 0.0 || uv.x > 1.0 || uv.y > 1.0) return vec4(0.0);
    return texture(u_layer, uv);
}
void main() {
    vec2 p = v_local;
    vec2 n = (p - current_origin) / current_size;
    vec2 q = n * previous_size + previous_origin;
    vec2 m = p - q;
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 20; i++) {
        float power = 1.0 - zoom_factor * float(i) / 20.0;
        sum += decal(p + m * power);
    }
    o = sum * (1.0 / 20.0);
}
)";

// Alpha of the layer averaged over factor x factor blocks.
inline constexpr const char* kDownsample = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_layer;
uniform vec2 u_layer_size;
uniform int u_factor;
out vec4 o;
void main() {
    vec2 base = floor(v_local) * float(u_factor);
    float sum = 0.0;
    int taps = max(u_factor / 2, 1);
    for (int j = 0; j < taps; j++) {
        for (int i = 0; i < taps; i++) {
            vec2 at = u_factor == 1 ? base + 0.5 : base + vec2(float(2 * i + 1), float(2 * j + 1));
            sum += texture(u_layer, at / u_layer_size).a;
        }
    }
    o = vec4(sum / float(taps * taps));
}
)";

inline constexpr const char* kGaussian = R"(#version 300 es
precision highp float;
in vec2 v_local;
uniform sampler2D u_src;
uniform vec2 u_size;
uniform vec2 u_dir;
uniform int u_radius;
uniform float u_weights[64];
out vec4 o;
void main() {
    float sum = 0.0;
    for (int k = -u_radius; k <= u_radius; k++) {
        vec2 at = v_local + u_dir * float(k);
        if (at.x < 0.0 || at.y < 0.0 || at.x > u_size.x || at.y > u_size.y) continue;
        sum += texture(u_src, at / u_size).r * u_weights[k < 0 ? -k : k];
    }
    o = vec4(sum);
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
out vec4 o;
void main() {
    vec2 uv = (v_local - u_layer_origin) / u_layer_size;
    vec4 content = vec4(0.0);
    if (uv.x >= 0.0 && uv.y >= 0.0 && uv.x <= 1.0 && uv.y <= 1.0) content = texture(u_layer, uv);
    vec4 shadow = vec4(0.0);
    if (u_has_shadow) {
        vec2 suv = (v_local - u_shadow_offset - u_layer_origin) / u_shadow_extent;
        if (suv.x >= 0.0 && suv.y >= 0.0 && suv.x <= 1.0 && suv.y <= 1.0)
            shadow = u_shadow_color * texture(u_shadow, suv).r;
    }
    o = content + shadow * (1.0 - content.a);
}
)";

} // namespace dravel_gl::shaders
