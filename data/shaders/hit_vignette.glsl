// Full-view vignette: the view's edges washed in "tint", fading in from the ellipse "inner" to
// "outer" (1.0 is the middle of an edge, 1.41 a corner). Lay it on a 2 x 2 quad; the vertex
// stage spreads the quad over the whole view wherever the quad hangs. "strength" 0..1.
// render: blend=mix depth_test=off depth_write=off cull=none shadow=off
uniform float strength = 0.0;
uniform vec3 tint = vec3(0.85, 0.04, 0.04);
uniform float inner = 0.6;
uniform float outer = 1.35;

#ifdef STAGE_VERTEX
#define CUSTOM_VERTEX
void vertex() {
  CLIP_POSITION = vec4(clamp(VERTEX.xy, -1.0, 1.0), 0.0, 1.0);
}
#endif

#ifdef STAGE_FRAGMENT
vec4 fragment() {
  vec2 p = SCREEN_UV * 2.0 - 1.0;
  float d = length(p);
  float edge = smoothstep(inner, max(outer, inner + 0.001), d);
  float a = clamp(strength, 0.0, 1.0) * edge;
  // A deeper colour toward the corners.
  vec3 c = tint * mix(1.0, 0.65, smoothstep(1.0, 1.41, d));
  return vec4(c, clamp(a * 0.9, 0.0, 1.0));
}
#endif
