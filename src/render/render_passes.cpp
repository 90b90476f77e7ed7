/*
 * Turns one view of a draw list into GL draws. prepare_frame has to come first: it fills the
 * uniform block the shaders read and settles whether there is a shadow box, which needs_shadow_map
 * then reports. If a new map is needed, shadow_pass must run before main_passes, because lit
 * surfaces sample that map. The light's matrix and texel size stay in members between calls, so a
 * second view can take over the box of the first.
 */
#include "render/render_passes.h"

#include "core/math.h"
#include "render/gl_backend.h"
#include "render/renderer.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace flink {

void RenderPasses::prepare_frame(GlBackend& gl, const DrawList& list, const glm::mat4& view, const glm::mat4& proj,
                                 const glm::vec3& cam_pos, int w, int h, double time, bool reuse_shadow) {
  const WorldEnvironment* env = list.env;
  const DirectionalLight3D* light = list.light;
  const Transform& light_xform = list.light_xform;
  const Transform& camera_xform = list.camera_xform;
  FrameBlock fb{};
  fb.view = view;
  fb.proj = proj;
  fb.view_proj = proj * view;
  fb.inv_view_proj = glm::inverse(fb.view_proj);
  SkyParams sky_p = env ? env->sky : SkyParams{};
  glm::vec3 ldir(0.3f, 0.8f, 0.4f);
  glm::vec3 lcol(0.0f);
  if (light) {
    // The third basis column points toward the sun; the shadow camera is later placed along it, at
    // centre + ldir * back.
    ldir = glm::normalize(glm::vec3(light_xform.basis[2]));
    lcol = linear_rgb(light->color) * static_cast<float>(light->energy);
  }
  fb.camera_pos = glm::vec4(cam_pos, static_cast<float>(time));
  fb.light_dir = glm::vec4(ldir, 0.0f);
  fb.light_color = glm::vec4(lcol, 0.0f);
  fb.sky_top = glm::vec4(plain_rgb(sky_p.sky_top), static_cast<float>(sky_p.sky_curve));
  fb.sky_horizon = glm::vec4(plain_rgb(sky_p.sky_horizon), static_cast<float>(sky_p.ground_curve));
  // The glow size goes out in radians: a sun_angle_max_deg of 30 gives 0.524 * 0.35 = 0.183.
  fb.ground_bottom = glm::vec4(plain_rgb(sky_p.ground_bottom), static_cast<float>(deg_to_rad(sky_p.sun_angle_max_deg) * 0.35));
  fb.ground_horizon = glm::vec4(plain_rgb(sky_p.ground_horizon), static_cast<float>(sky_p.tonemap_exposure));
  float ae = static_cast<float>(sky_p.ambient_energy);
  if (sky_p.ambient_from_sky) {
    fb.ambient_up = glm::vec4(linear_rgb(mix_colors(sky_p.sky_horizon, sky_p.sky_top, 0.5f)) * ae * 1.4f, 0.0f);
    fb.ambient_down = glm::vec4(linear_rgb(mix_colors(sky_p.ground_horizon, sky_p.ground_bottom, 0.5f)) * ae * 1.4f, 0.0f);
  } else {
    glm::vec3 a = linear_rgb(sky_p.ambient_color) * ae;
    fb.ambient_up = glm::vec4(a, 0.0f);
    fb.ambient_down = glm::vec4(a * 0.6f, 0.0f);
  }
  // Density 0 is the off switch: the shaders skip fog when w is not above zero.
  fb.fog = glm::vec4(plain_rgb(sky_p.fog_color), sky_p.fog ? static_cast<float>(sky_p.fog_density) : 0.0f);
  fb.viewport = glm::vec4(static_cast<float>(w), static_cast<float>(h), 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));

  // Shadow map: an orthographic box along the sun over the area in front of the camera,
  // snapped to whole texels so the edges do not crawl as the camera moves.
  const bool had_shadow = _shadows_on;
  // had_shadow has to be read before this reset, since reuse is possible only if the previous view
  // left a box behind.
  _shadows_on = false;
  _shadow_reused = false;
  if (reuse_shadow && had_shadow && light && light->shadow && gl.has_shadow_map()) {
    // The map drawn for the other eye of this frame serves this one too.
    const glm::mat4 bias = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    fb.shadow_matrix = bias * _light_vp;
    fb.light_view_proj = _light_vp;
    fb.light_dir.w = 1.0f;
    fb.light_color.w = _shadow_texel;
    _shadows_on = true;
    _shadow_reused = true;
  } else if (light && light->shadow && gl.has_shadow_map()) {
    // r is half the box's width. With shadow_max_distance 100, r is 50 and the box is 100 wide,
    // centred 40 ahead of the camera. The floor of 1 keeps the box from collapsing.
    float r = static_cast<float>(std::max(1.0, light->shadow_max_distance * 0.5));
    glm::vec3 fwd = -glm::vec3(camera_xform.basis[2]);
    // Normalizing a zero-length forward vector would fill the matrices with NaN.
    if (glm::length(fwd) < 1e-6f) fwd = glm::vec3(0, 0, -1);
    glm::vec3 centre = cam_pos + glm::normalize(fwd) * r * 0.8f;
    // lookAt needs an up vector that is not parallel to the view direction, so a sun almost
    // straight overhead switches to the x axis.
    glm::vec3 up = std::abs(ldir.y) > 0.99f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    // Standing well back toward the sun keeps tall casters inside the box. With r = 50 the eye is
    // 170 from the centre and the far plane at 270, which is 100 past the centre.
    float back = r + 120.0f;
    glm::mat4 lview = glm::lookAt(centre + ldir * back, centre, up);
    float texel = 2.0f * r / GlBackend::SHADOW_SIZE;
    glm::vec4 lc = lview * glm::vec4(centre, 1.0f);
    glm::vec2 snap = glm::vec2(std::fmod(lc.x, texel), std::fmod(lc.y, texel));
    lview = glm::translate(glm::mat4(1.0f), glm::vec3(-snap, 0.0f)) * lview;
    glm::mat4 lproj = glm::ortho(-r, r, -r, r, 0.5f, back + r * 2.0f);
    // Maps clip space -1..1 to the 0..1 of texture lookups. The scale applies first, so -1 becomes
    // -0.5 + 0.5 = 0.
    glm::mat4 bias = glm::translate(glm::mat4(1.0f), glm::vec3(0.5f)) * glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    _light_vp = lproj * lview;
    fb.shadow_matrix = bias * _light_vp;
    fb.light_view_proj = _light_vp;
    fb.light_dir.w = 1.0f;
    fb.light_color.w = texel;
    _shadow_texel = texel;
    _shadows_on = true;
    // shadow_pass culls against the light's box, not the camera's, because something outside the
    // view can still throw a shadow into it.
    _shadow_planes = frustum_planes(_light_vp);
  }
  gl.upload_frame(fb);
}

void RenderPasses::shadow_pass(GlBackend& gl, const DrawList& list, RenderStats& stats) {
  gl.begin_shadow_map();
  // Depth state is set before the clear because glClear obeys the depth write mask.
  gl.set_depth(true, true);
  glClear(GL_DEPTH_BUFFER_BIT);
  gl.set_blend(Blend::Opaque);
  gl.set_offset(false);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes stored depths away from the light, more on slanted faces, so that surfaces do not
  // shadow themselves.
  glPolygonOffset(1.5f, 3.0f);
  gl.forget_offset(-1);
  for (const Item& it : list.items) {
    if (it.label || it.overlay || it.phase != Phase::Opaque || !it.state.cast_shadow) continue;
    // Only single, unskinned meshes are culled: bones or instances can carry geometry outside the
    // mesh's own sphere. A radius of 0 also means the item is drawn untested.
    if (it.bones < 0 && !it.inst && it.mesh->radius > 0.0f) {
      glm::vec3 c = glm::vec3(it.model * glm::vec4(it.mesh->centre, 1.0f));
      // The longest axis scales the radius, so uneven scale cannot shrink the sphere too far: axes
      // of 1, 3 and 2 with radius 2 give 6.
      float s = std::max({glm::length(glm::vec3(it.model[0])), glm::length(glm::vec3(it.model[1])),
                          glm::length(glm::vec3(it.model[2]))});
      if (!sphere_visible(_shadow_planes, c, it.mesh->radius * s)) continue;
    }
    // Both faces go into the map: thin open shapes (cones, quads) cast shadows too.
    gl.set_cull(CullMode::Disabled, false);
    gl.draw_item(it, true, list.bone_sets, stats);
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  gl.forget_offset(0);
}

// The three lists hold pointers into list.items, so the draw list must not change until the last
// loop is done.
void RenderPasses::main_passes(GlBackend& gl, const DrawList& list, RenderStats& stats) {
  _opaque.clear();
  _transparent.clear();
  _nodepth.clear();
  for (const Item& it : list.items) {
    (it.phase == Phase::Opaque ? _opaque : it.phase == Phase::Transparent ? _transparent : _nodepth).push_back(&it);
  }
  // Opaque: front to back (cheap early depth rejection), overlays after their base.
  std::stable_sort(_opaque.begin(), _opaque.end(), [](const Item* a, const Item* b) {
    // The overlay flag outranks distance, so an overlay is drawn after its base even when it sorts
    // as nearer.
    if (a->overlay != b->overlay) return !a->overlay;
    return a->distance < b->distance;
  });
  auto back_to_front = [](const Item* a, const Item* b) {
    // Priority outranks distance: an item of priority 0 at 5 m is drawn before one of priority 1
    // at 50 m. Within a priority the farther goes first, and order settles ties.
    if (a->priority != b->priority) return a->priority < b->priority;
    if (a->distance != b->distance) return a->distance > b->distance;
    return a->order < b->order;
  };
  std::stable_sort(_transparent.begin(), _transparent.end(), back_to_front);
  std::stable_sort(_nodepth.begin(), _nodepth.end(), back_to_front);

  for (const Item* it : _opaque) {
    gl.apply_state(*it);
    gl.draw_item(*it, false, list.bone_sets, stats);
  }
  // The sky fills what is left, at the far plane.
  gl.draw_sky(stats);
  for (const Item* it : _transparent) {
    gl.apply_state(*it);
    gl.draw_item(*it, false, list.bone_sets, stats);
  }
  for (const Item* it : _nodepth) {
    gl.apply_state(*it);
    gl.draw_item(*it, false, list.bone_sets, stats);
  }
  glBindVertexArray(0);
  gl.set_depth(true, true);
  gl.set_blend(Blend::Opaque);
  gl.set_offset(false);
}

}  // namespace flink
