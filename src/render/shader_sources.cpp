/*
 * Builds the GLSL text of the material, sky and text programs from shared pieces. Flags become
 * #define lines, and the preprocessor then cuts one long vertex and fragment source down to the
 * wanted variant. The pieces are joined in order of dependence: version and defines, the frame
 * block, the colour and sky helpers, lighting for material fragments, then the stage's main. The
 * frame block must keep the same layout as the C++ struct that is uploaded into it, since std140
 * fixes offsets by member order and type.
 */
#include "render/shader_sources.h"

namespace flink {
namespace {

// Starts with #version, which GLSL requires ahead of everything but comments and blank space.
// SF_SKINNED | SF_TEXTURED, for example, adds "#define SKINNED" and "#define TEXTURED" after
// MAX_BONES. That constant is written from the C++ value so both sides agree on the size of the
// bone array.
std::string defines(uint32_t flags) {
  std::string s = "#version 330 core\n";
  s += "#define MAX_BONES " + std::to_string(MAX_BONES) + "\n";
  struct F {
    uint32_t bit;
    const char* name;
  };
  // A flag without a row here has no effect on the shader text, so a new variant needs its entry
  // in this table as well as its #ifdef.
  static const F names[] = {{SF_SKINNED, "SKINNED"},         {SF_INSTANCED, "INSTANCED"},
                            {SF_BILLBOARD, "BILLBOARD"},     {SF_SHADOW, "SHADOW_PASS"},
                            {SF_UNSHADED, "UNSHADED"},       {SF_VERTEX_COLOR, "VERTEX_COLOR"},
                            {SF_TEXTURED, "TEXTURED"},       {SF_ALPHA_SCISSOR, "ALPHA_SCISSOR"},
                            {SF_CUSTOM, "CUSTOM"},           {SF_DOUBLE_SIDED, "DOUBLE_SIDED"}};
  for (const F& f : names)
    if (flags & f.bit) s += std::string("#define ") + f.name + "\n";
  return s;
}

// Per-frame values shared by every program (std140).
const char* FRAME_BLOCK_SRC = R"(
layout(std140) uniform Frame {
  mat4 u_view;
  mat4 u_proj;
  mat4 u_view_proj;
  mat4 u_inv_view_proj;
  mat4 u_shadow_matrix;
  mat4 u_light_view_proj;
  vec4 u_camera_pos;      // xyz; w: time in seconds
  vec4 u_light_dir;       // unit vector toward the sun; w: 1 when shadows are on
  vec4 u_light_color;     // linear rgb * energy; w: shadow map texel size in world metres
  vec4 u_sky_top;         // display colours; w: sky curve
  vec4 u_sky_horizon;     // w: ground curve
  vec4 u_ground_bottom;   // w: sun glow size (radians)
  vec4 u_ground_horizon;  // w: exposure
  vec4 u_ambient_up;      // linear ambient from above
  vec4 u_ambient_down;    // linear ambient from below
  vec4 u_fog;             // display rgb; w: density per metre (0: none)
  vec4 u_viewport;        // width, height, 1/width, 1/height
};
)";

// Reads the frame block, so it must follow it. In sky_color the height angle t runs from 0 at the
// horizon to 1 straight up or down, and a small curve value squeezes the change toward the
// horizon: with curve 0.15 and t = 0.1 (9 degrees), 1 - 0.9^6.67 is about 0.5, already halfway to
// the top colour. The 0.005 floor avoids dividing by zero. TIME is a plain global that each
// material main sets before custom code runs.
const char* COMMON_SRC = R"(
float TIME;
vec3 to_linear(vec3 c) { return pow(max(c, vec3(0.0)), vec3(2.2)); }
vec3 to_display(vec3 c) { return pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)); }

// The procedural sky in display colours, sun disc included.
vec3 sky_color(vec3 dir) {
  dir = normalize(dir);
  float e = dir.y;
  vec3 c;
  if (e >= 0.0) {
    float t = asin(clamp(e, 0.0, 1.0)) / 1.5707963;
    float k = 1.0 / max(u_sky_top.w, 0.005);
    c = mix(u_sky_horizon.rgb, u_sky_top.rgb, clamp(1.0 - pow(1.0 - t, k), 0.0, 1.0));
  } else {
    float t = asin(clamp(-e, 0.0, 1.0)) / 1.5707963;
    float k = 1.0 / max(u_sky_horizon.w, 0.005);
    c = mix(u_ground_horizon.rgb, u_ground_bottom.rgb, clamp(1.0 - pow(1.0 - t, k), 0.0, 1.0));
  }
  float cosang = dot(dir, u_light_dir.xyz);
  float ang = acos(clamp(cosang, -1.0, 1.0));
  float glow = max(u_ground_bottom.w, 0.01);
  vec3 sun = to_display(u_light_color.rgb);
  c += sun * 0.35 * exp(-ang * ang / (glow * glow)) * step(-0.05, e);
  c = mix(c, vec3(1.0, 0.98, 0.92), smoothstep(0.0105, 0.0085, ang) * step(0.0, e));
  return c;
}
)";

// Sun, ambient and fog for material fragments; needs to_linear and to_display from the common
// part. A shadow lookup moves 1.5 texels along the normal when the sun is head-on and 3.5 at
// grazing light, then averages nine taps, so 3 lit taps give 0.33. Outside the box a point counts
// as lit. Roughness 0 to 1 takes the highlight exponent from 96 to 6 and its strength to 0, which
// is why lit(), passing 1, is purely matte. Fog of density 0.01 leaves 37% of the surface colour
// at 100 m.
const char* LIGHTING_SRC = R"(
uniform sampler2DShadow u_shadow_map;

float shadow_factor(vec3 wp, vec3 n) {
  if (u_light_dir.w < 0.5) return 1.0;
  float ndl = dot(n, u_light_dir.xyz);
  // Push the lookup off the surface along its normal by about a texel, more at grazing light.
  vec3 p = wp + n * u_light_color.w * (1.5 + 2.0 * (1.0 - clamp(ndl, 0.0, 1.0)));
  vec4 sc = u_shadow_matrix * vec4(p, 1.0);
  vec3 s = sc.xyz / sc.w;
  if (s.x <= 0.0 || s.x >= 1.0 || s.y <= 0.0 || s.y >= 1.0 || s.z >= 1.0) return 1.0;
  vec2 texel = 1.0 / vec2(textureSize(u_shadow_map, 0));
  float sum = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      sum += texture(u_shadow_map, vec3(s.xy + vec2(x, y) * texel * 1.25, s.z));
  float lit = sum / 9.0;
  // Fade out toward the edge of the shadowed area instead of ending at a line.
  vec2 edge = min(s.xy, 1.0 - s.xy);
  float fade = smoothstep(0.0, 0.06, min(edge.x, edge.y));
  return mix(1.0, lit, fade);
}

vec3 ambient_light(vec3 n) {
  return mix(u_ambient_down.rgb, u_ambient_up.rgb, clamp(n.y * 0.5 + 0.5, 0.0, 1.0));
}

// Linear albedo lit by the sun (with shadows) and the sky; returns linear colour.
vec3 light_surface(vec3 albedo, vec3 n, vec3 wp, float roughness, float metallic) {
  vec3 L = u_light_dir.xyz;
  float ndl = max(dot(n, L), 0.0);
  float sh = ndl > 0.0 ? shadow_factor(wp, n) : 0.0;
  vec3 V = normalize(u_camera_pos.xyz - wp);
  vec3 H = normalize(L + V);
  float shininess = mix(96.0, 6.0, clamp(roughness, 0.0, 1.0));
  float highlight = pow(max(dot(n, H), 0.0), shininess) * (1.0 - roughness) * 0.6;
  vec3 diffuse = albedo * (1.0 - metallic * 0.8);
  vec3 shine_col = mix(vec3(1.0), albedo, metallic);
  return diffuse * (ambient_light(n) + u_light_color.rgb * ndl * sh) + shine_col * u_light_color.rgb * highlight * ndl * sh;
}

// Display colour with distance fog applied.
vec3 apply_fog(vec3 c, vec3 wp) {
  if (u_fog.w <= 0.0) return c;
  float d = length(wp - u_camera_pos.xyz);
  return mix(u_fog.rgb, c, exp(-d * u_fog.w));
}

// Lit display colour of a display-space albedo at this fragment (for custom shaders).
vec3 lit(vec3 albedo_display, vec3 n, vec3 wp) {
  return to_display(light_surface(to_linear(albedo_display), n, wp, 1.0, 0.0) * u_ground_horizon.w);
}
)";

// The order of steps matters. The instance matrix goes onto the model first, then the skin, so
// bones act in the mesh's local space; vertices whose weights sum to almost nothing keep their
// place. MODEL is set before vertex() so custom code can read it, and that call happens only if
// the custom text defines CUSTOM_VERTEX. Billboards drop the model's rotation and take the view's
// back axis as normal. CLIP_POSITION is ignored in the shadow pass. `invariant` keeps equal
// position maths equal across programs, which matters when the same geometry is drawn twice.
const char* VERTEX_MAIN_SRC = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_joints;
layout(location = 5) in vec4 a_weights;
layout(location = 6) in mat4 a_instance;  // locations 6..9
layout(location = 10) in vec4 a_instance_color;

uniform mat4 u_model;
uniform mat3 u_normal_matrix;

#ifdef SKINNED
layout(std140) uniform Bones { mat4 u_bones[MAX_BONES]; };
#endif

out vec3 v_world_pos;
out vec3 v_normal;
out vec2 v_uv;
out vec4 v_color;
invariant gl_Position;

// What a custom vertex stage may change: the local position and normal, the uv and colour,
// and CLIP_POSITION (set its w to non-zero to place the vertex directly in clip space).
vec3 VERTEX;
vec3 NORMAL;
vec2 UV;
vec4 COLOR;
vec4 CLIP_POSITION;
mat4 MODEL;

#ifdef CUSTOM
#include_custom
#endif

void main() {
  TIME = u_camera_pos.w;
  VERTEX = a_position;
  NORMAL = a_normal;
  UV = a_uv;
  COLOR = a_color;
  CLIP_POSITION = vec4(0.0);
  mat4 model = u_model;
  mat3 nmat = u_normal_matrix;
#ifdef INSTANCED
  model = model * a_instance;
  nmat = nmat * transpose(inverse(mat3(a_instance)));
#ifdef VERTEX_COLOR
  COLOR *= a_instance_color;
#else
  COLOR = a_instance_color;
#endif
#endif
#ifdef SKINNED
  mat4 skin = u_bones[int(a_joints.x)] * a_weights.x + u_bones[int(a_joints.y)] * a_weights.y +
              u_bones[int(a_joints.z)] * a_weights.z + u_bones[int(a_joints.w)] * a_weights.w;
  float wsum = a_weights.x + a_weights.y + a_weights.z + a_weights.w;
  if (wsum < 0.001) skin = mat4(1.0);
  model = model * skin;
  nmat = nmat * mat3(skin);
#endif
  MODEL = model;
#if defined(CUSTOM) && defined(CUSTOM_VERTEX)
  vertex();
#endif
  vec4 world;
#ifdef BILLBOARD
  // Face the camera: keep the node's origin and scale, take the axes from the view.
  vec3 centre = (model * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 right = vec3(u_view[0][0], u_view[1][0], u_view[2][0]);
  vec3 up = vec3(u_view[0][1], u_view[1][1], u_view[2][1]);
  vec3 back = vec3(u_view[0][2], u_view[1][2], u_view[2][2]);
  world = vec4(centre + right * VERTEX.x * length(model[0].xyz) + up * VERTEX.y * length(model[1].xyz) +
               back * VERTEX.z * length(model[2].xyz), 1.0);
  v_normal = back;
#else
  world = model * vec4(VERTEX, 1.0);
  v_normal = normalize(nmat * NORMAL);
#endif
  v_world_pos = world.xyz;
  v_uv = UV;
  v_color = COLOR;
#ifdef SHADOW_PASS
  gl_Position = u_light_view_proj * world;
#else
  gl_Position = CLIP_POSITION.w != 0.0 ? CLIP_POSITION : u_view_proj * world;
#endif
}
)";

// In the shadow pass colour is irrelevant, and only textured cut-outs discard fragments. A custom
// fragment() replaces the whole built-in path: its result is merely clamped, so it has to call
// lit() and apply_fog() itself if it wants them. Otherwise the alpha scissor turns alpha into yes
// or no: with a limit of 0.5, 0.4 is discarded and 0.6 becomes 1. Lit colour is multiplied by the
// exposure while still linear; unshaded colour skips exposure but still gets fog. Instanced draws
// use v_color even without VERTEX_COLOR, as it carries the instance's colour.
const char* FRAGMENT_MAIN_SRC = R"(
in vec3 v_world_pos;
in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
out vec4 frag_color;

uniform vec4 u_albedo;
uniform vec4 u_emission;    // linear rgb * energy
uniform vec4 u_surface;     // roughness, metallic, alpha scissor, unused
uniform sampler2D u_texture;

// What a custom fragment stage reads: position and unit normal in world space, the unit
// vector toward the camera, uv, interpolated vertex colour, and the pixel's place in the view.
vec3 WORLD_POS;
vec3 NORMAL;
vec3 VIEW;
vec2 UV;
vec4 COLOR;
vec2 SCREEN_UV;

#ifdef CUSTOM
#include_custom
#endif

void main() {
  TIME = u_camera_pos.w;
#ifdef SHADOW_PASS
#if defined(TEXTURED) && defined(ALPHA_SCISSOR)
  float a = u_albedo.a * texture(u_texture, v_uv).a;
#ifdef VERTEX_COLOR
  a *= v_color.a;
#endif
  if (a < u_surface.z) discard;
#endif
  frag_color = vec4(1.0);
#else
  WORLD_POS = v_world_pos;
  NORMAL = normalize(v_normal);
#ifdef DOUBLE_SIDED
  if (!gl_FrontFacing) NORMAL = -NORMAL;
#endif
  VIEW = normalize(u_camera_pos.xyz - v_world_pos);
  UV = v_uv;
  COLOR = v_color;
  SCREEN_UV = gl_FragCoord.xy * u_viewport.zw;
#ifdef CUSTOM
  vec4 c = fragment();
  frag_color = vec4(clamp(c.rgb, 0.0, 1.0), clamp(c.a, 0.0, 1.0));
#else
  vec4 base = u_albedo;
#if defined(VERTEX_COLOR) || defined(INSTANCED)
  base *= v_color;
#endif
#ifdef TEXTURED
  base *= texture(u_texture, v_uv);
#endif
#ifdef ALPHA_SCISSOR
  if (base.a < u_surface.z) discard;
  base.a = 1.0;
#endif
  vec3 col;
#ifdef UNSHADED
  col = base.rgb + to_display(u_emission.rgb);
#else
  vec3 lin = light_surface(to_linear(base.rgb), NORMAL, WORLD_POS, u_surface.x, u_surface.y) + u_emission.rgb;
  col = to_display(lin * u_ground_horizon.w);
#endif
  col = apply_fog(col, WORLD_POS);
  frag_color = vec4(clamp(col, 0.0, 1.0), base.a);
#endif
#endif
}
)";

// Replaces the first tag only; the inserted text is not searched again. An empty `custom` simply
// removes the tag, which GLSL would not accept as a directive in active code.
std::string splice(std::string src, const std::string& custom) {
  const std::string tag = "#include_custom";
  size_t p = src.find(tag);
  if (p != std::string::npos) src.replace(p, tag.size(), custom);
  return src;
}

}  // namespace

// The tag sits inside #ifdef CUSTOM, so `custom` has no effect unless `flags` holds SF_CUSTOM.
// STAGE_VERTEX lets custom text meant for both stages tell which one it is being compiled in.
std::string material_vertex_source(uint32_t flags, const std::string& custom) {
  return defines(flags) + "#define STAGE_VERTEX\n" + FRAME_BLOCK_SRC + COMMON_SRC + splice(VERTEX_MAIN_SRC, custom);
}

// Lighting is joined in ahead of the main source, so custom fragment code can call lit(),
// apply_fog() and shadow_factor().
std::string material_fragment_source(uint32_t flags, const std::string& custom) {
  return defines(flags) + "#define STAGE_FRAGMENT\n" + FRAME_BLOCK_SRC + COMMON_SRC + LIGHTING_SRC +
         splice(FRAGMENT_MAIN_SRC, custom);
}

// Needs no vertex buffer: ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3), a triangle that covers
// the whole -1..1 square. Its depth is 1.0, the same as a cleared depth buffer, so a strict "less"
// depth test would reject the sky everywhere.
std::string sky_vertex_source() {
  return std::string("#version 330 core\n") + R"(
out vec2 v_ndc;
void main() {
  // One triangle over the whole view, at the far plane.
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  v_ndc = p;
  gl_Position = vec4(p, 1.0, 1.0);
}
)";
}

// Finds each pixel's ray by taking its near and far points back to world space and subtracting
// them. This needs no field of view, so it also holds for a headset eye's lopsided projection.
// sky_color already returns display colours, so no conversion follows.
std::string sky_fragment_source() {
  return std::string("#version 330 core\n") + FRAME_BLOCK_SRC + COMMON_SRC + R"(
in vec2 v_ndc;
out vec4 frag_color;
void main() {
  vec4 a = u_inv_view_proj * vec4(v_ndc, -1.0, 1.0);
  vec4 b = u_inv_view_proj * vec4(v_ndc, 1.0, 1.0);
  vec3 dir = normalize(b.xyz / b.w - a.xyz / a.w);
  vec3 c = sky_color(dir);
  if (u_fog.w > 0.0) c = mix(c, u_fog.rgb, 0.5 * smoothstep(0.25, 0.0, abs(dir.y)));
  frag_color = vec4(c, 1.0);
}
)";
}

// Locations 0 and 2 match position and uv in the material vertex stage. The billboard variant
// keeps only the origin and scale of u_model and lays the text along the camera's right and up
// axes, ignoring a_position.z.
std::string text_vertex_source(bool billboard) {
  return std::string("#version 330 core\n") + (billboard ? "#define BILLBOARD\n" : "") + FRAME_BLOCK_SRC + R"(
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_uv;
uniform mat4 u_model;
out vec2 v_uv;
void main() {
  vec4 world;
#ifdef BILLBOARD
  vec3 centre = (u_model * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 right = vec3(u_view[0][0], u_view[1][0], u_view[2][0]);
  vec3 up = vec3(u_view[0][1], u_view[1][1], u_view[2][1]);
  world = vec4(centre + right * a_position.x * length(u_model[0].xyz) + up * a_position.y * length(u_model[1].xyz), 1.0);
#else
  world = u_model * vec4(a_position, 1.0);
#endif
  v_uv = a_uv;
  gl_Position = u_view_proj * world;
}
)";
}

// The angle step is a sixteenth of a turn, and the 0.7 ring is rotated by half a step to fill the
// gaps. With u_outline 4 the taps lie 4, 2.8 and 1.6 texels out, and the largest coverage found
// becomes the outline. Coverage then blends from outline to fill colour; without an outline the
// fill colour is used throughout and coverage affects alpha only. Alpha under 0.004, about one
// step of 255, is discarded so that empty parts of a glyph's quad write neither colour nor depth.
std::string text_fragment_source() {
  return std::string("#version 330 core\n") + FRAME_BLOCK_SRC + COMMON_SRC + R"(
in vec2 v_uv;
out vec4 frag_color;
uniform sampler2D u_atlas;
uniform vec4 u_modulate;
uniform vec4 u_outline_color;
uniform float u_outline;  // outline radius in atlas texels
void main() {
  vec2 texel = 1.0 / vec2(textureSize(u_atlas, 0));
  float cov = texture(u_atlas, v_uv).r;
  float ring = 0.0;
  if (u_outline > 0.0) {
    // Dilate the glyph coverage over three staggered rings of taps.
    for (int i = 0; i < 16; ++i) {
      float a = float(i) * 0.39269908;
      vec2 d = vec2(cos(a), sin(a)) * texel;
      vec2 e = vec2(cos(a + 0.19634954), sin(a + 0.19634954)) * texel;
      ring = max(ring, texture(u_atlas, v_uv + d * u_outline).r);
      ring = max(ring, texture(u_atlas, v_uv + e * u_outline * 0.7).r);
      ring = max(ring, texture(u_atlas, v_uv + d * u_outline * 0.4).r);
    }
    ring = max(ring, cov);
  }
  float a_fill = cov * u_modulate.a;
  float a_line = ring * u_outline_color.a;
  float alpha = max(a_fill, a_line);
  if (alpha < 0.004) discard;
  vec3 c = mix(u_outline_color.rgb, u_modulate.rgb, u_outline > 0.0 ? cov : 1.0);
  frag_color = vec4(c, alpha);
}
)";
}

}  // namespace flink
