// Aura rim: a warm glow along a bird's silhouette, drawn over its own material.
// "strength" 0 shows nothing; 1 is a bright, slowly shimmering rim.
// render: blend=add depth_write=off shadow=off
uniform float strength = 0.0;
uniform vec4 rim_color = vec4(1.0, 0.82, 0.35, 1.0);
uniform float rim_power = 2.2;

#ifdef STAGE_FRAGMENT
vec4 fragment() {
  float facing = clamp(dot(NORMAL, VIEW), 0.0, 1.0);
  float rim = pow(1.0 - facing, rim_power);
  float shimmer = 0.85 + 0.15 * sin(TIME * 5.0 + WORLD_POS.y * 40.0);
  float a = clamp(strength, 0.0, 1.0) * rim * shimmer * 1.4;
  return vec4(rim_color.rgb, a * rim_color.a);
}
#endif
