// Safe-zone dome: a faint glassy bubble, clearest head-on and brightest at its silhouette,
// with slow rising bands and a glowing line where it meets the ground. Seen from inside too.
// render: blend=mix depth_write=off cull=none shadow=off
uniform vec4 color = vec4(0.55, 0.88, 1.0, 1.0);
uniform float intensity = 1.0;

#ifdef STAGE_FRAGMENT
vec4 fragment() {
  float facing = abs(dot(NORMAL, VIEW));
  float rim = pow(1.0 - facing, 3.0);
  float bands = 0.5 + 0.5 * sin(WORLD_POS.y * 9.0 - TIME * 1.2);
  bands = smoothstep(0.82, 1.0, bands);
  float ground = smoothstep(0.12, 0.0, WORLD_POS.y);
  float a = 0.05 + 0.5 * rim + 0.08 * bands + 0.5 * ground;
  vec3 c = mix(color.rgb, vec3(1.0), 0.35 * rim + 0.5 * ground);
  return vec4(c, clamp(a * intensity * color.a, 0.0, 0.85));
}
#endif
