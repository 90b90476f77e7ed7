// Flowing water: ripples spreading out from the fountain's axis on level surfaces, bands
// running down on steep ones (the falling sheet), a sky reflection at grazing angles, sun
// glints, and the shade of whatever stands between it and the sun.
// Parameters: "tint" (colour with alpha), "flow_speed", "band_density".
// render: blend=mix depth_write=off cull=none shadow=off
uniform vec4 tint = vec4(0.24, 0.5, 0.78, 0.62);
uniform float flow_speed = 0.4;
uniform float band_density = 6.0;

#ifdef STAGE_FRAGMENT
vec4 fragment() {
  vec3 n = NORMAL;
  float level = smoothstep(0.35, 0.75, abs(n.y));
  float r = length(WORLD_POS.xz);
  float ang = atan(WORLD_POS.z, WORLD_POS.x);
  float t = TIME * flow_speed;
  // Level water: rings travelling outward, broken up a little by angle.
  float rings = sin((r * band_density - t * 6.0) * 6.2831853 + sin(ang * 7.0 + t * 2.0) * 0.6);
  // Falling water: soft streaks travelling down, in uneven columns around the sheet.
  float columns = 0.5 + 0.5 * sin(ang * 19.0) * sin(ang * 7.0 + 1.3);
  float fall = sin((WORLD_POS.y * band_density * 0.7 + t * 8.0) * 6.2831853 + columns * 2.0);
  float streaks = mix(fall * 0.6, fall, columns);
  float wave = mix(streaks, rings, level);
  // Tilt the normal by the waves so reflections and glints move.
  vec3 bent = normalize(n + vec3(cos(ang), 0.0, sin(ang)) * wave * 0.12 * level + vec3(0.0, wave * 0.1, 0.0) * (1.0 - level));
  float facing = clamp(dot(bent, VIEW), 0.0, 1.0);
  float fresnel = 0.04 + 0.96 * pow(1.0 - facing, 5.0);
  vec3 sky = sky_color(reflect(-VIEW, bent));
  float sh = shadow_factor(WORLD_POS, n);
  vec3 body = tint.rgb * (0.55 + 0.45 * sh);
  vec3 c = mix(body, sky, clamp(fresnel * 0.85, 0.0, 1.0));
  float crest = smoothstep(0.7, 1.0, wave);
  c += vec3(0.9, 0.95, 1.0) * crest * 0.12;
  vec3 h = normalize(u_light_dir.xyz + VIEW);
  float glint = pow(max(dot(bent, h), 0.0), 120.0) * sh;
  c += to_display(u_light_color.rgb) * glint * 0.9;
  // Falling water is thinner than standing water.
  float body_a = tint.a * mix(0.7, 1.0, level);
  float a = clamp(body_a + fresnel * 0.3 + crest * 0.1 + glint, 0.0, 1.0);
  return vec4(c, a);
}
#endif
