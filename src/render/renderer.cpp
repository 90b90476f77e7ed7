// The renderer is three parts over one draw list: scene extraction (draw_list), the GL side
// (gl_backend) and the passes (render_passes). This file only runs them in order.
#include "render/renderer.h"

#include "engine/scene_tree.h"
#include "render/draw_list.h"
#include "render/gl_backend.h"
#include "render/overlay_pass.h"
#include "render/render_passes.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace flink {

// Everything that lives from frame to frame. The members share one GL context, and `list` is the
// hand-over point: the extractor fills it and the passes read it.
struct Renderer::Impl {
  bool ok = false;
  bool offscreen = false;
  GlBackend gl;
  SceneExtractor extractor;
  DrawList list;
  RenderPasses passes;
  std::unique_ptr<OverlayPass> overlay_pass;  // made with the first overlay
  RenderStats stats;
  // The clamped size of the last render, which read_pixels uses later.
  int last_w = 0, last_h = 0;
  uint64_t frame_no = 0;

  // Draws one view from start to end. `eye` is null for the desktop view; a headset eye brings its
  // own camera, ignores the offscreen setting and gets no screen overlays.
  void render(SceneTree& tree, int w, int h, const EyeView* eye = nullptr) {
    ++frame_no;
    stats = {};
    auto t0 = std::chrono::steady_clock::now();
    // A minimized window may report 0; at least 1 keeps the aspect ratio and the 1/width, 1/height
    // uniforms finite.
    w = std::max(1, w);
    h = std::max(1, h);
    last_w = w;
    last_h = h;
    // GL state may have changed outside the backend since the last frame, so remembered values
    // must not suppress a needed call.
    gl.reset_state_cache();
    extractor.collect(tree.root(), list);

    // The view.
    double aspect = static_cast<double>(w) / h;
    glm::mat4 proj, view;
    if (eye) {
      // A headset eye: its own pose and its own (often lopsided) field of view.
      list.camera_xform = eye->pose;
      const double n = eye->near_m, f = eye->far_m;
      // The edge angles become distances on the near plane: 0.02 * tan(0.8) is about 0.0206. Each
      // side has its own angle, so the frustum need not be symmetric.
      proj = glm::mat4(glm::frustum(n * std::tan(eye->angle_left), n * std::tan(eye->angle_right),
                                    n * std::tan(eye->angle_down), n * std::tan(eye->angle_up), n, f));
    } else if (list.camera) {
      proj = glm::perspective(static_cast<float>(deg_to_rad(list.camera->fov_deg)), static_cast<float>(aspect),
                              static_cast<float>(list.camera->near), static_cast<float>(list.camera->far));
    } else {
      // With no camera, the view stands at (0, 6, 14) and looks at (0, 1, 0).
      list.camera_xform = Transform(basis_looking(Vec3(0, 1, 0) - Vec3(0, 6, 14)), Vec3(0, 6, 14));
      proj = glm::perspective(static_cast<float>(deg_to_rad(70.0)), static_cast<float>(aspect), 0.05f, 500.0f);
    }
    // Scale in the camera's transform must not squash the view: use its rotation only.
    Transform cam = list.camera_xform;
    Vec3 s = basis_scale(cam.basis);
    // An axis of length 2 is divided by 2 and becomes unit length. If one of them is nearly zero
    // the basis is left as it is, to avoid dividing by zero.
    if (s.x > 1e-12 && s.y > 1e-12 && s.z > 1e-12) cam.basis = Basis(cam.basis[0] / s.x, cam.basis[1] / s.y, cam.basis[2] / s.z);
    view = glm::mat4(glm::inverse(to_dmat4(cam)));
    const glm::vec3 cam_pos = glm::vec3(cam.origin);
    const std::array<Plane, 6> planes = frustum_planes(proj * view);

    // Building comes after the camera is settled, as it takes the view's planes and position.
    extractor.build(gl, planes, cam_pos, frame_no, list, stats);
    stats.prepare_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The fraction of the current tick is added so that shader time moves smoothly between
    // simulation ticks.
    double time = tree.sim_time() + tree.tick_fraction() * SceneTree::TICK;
    passes.prepare_frame(gl, list, view, proj, cam_pos, w, h, time, eye && eye->reuse_shadow);

    // The caller's framebuffer is noted before other targets are bound, so that it can be drawn to
    // and restored at the end.
    GLint prev_fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fbo);
    GLuint target = static_cast<GLuint>(prev_fbo);
    if (offscreen && !eye) {
      // When ensure_target yields 0, drawing falls back to the framebuffer that was bound.
      if (GLuint t = gl.ensure_target(w, h)) target = t;
    }

    if (passes.needs_shadow_map()) passes.shadow_pass(gl, list, stats);
    gl.bind_shadow_texture();

    // Target and viewport are set after the shadow pass, which draws into its own map.
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, w, h);
    gl.set_depth(true, true);
    glClearColor(0.5f, 0.6f, 0.7f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!ok) {
      glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));
      return;
    }

    passes.main_passes(gl, list, stats);
    // Screen overlays belong to the desktop view; a headset eye shows the world-space HUD.
    if (!eye && !list.screen_overlays.empty()) {
      if (!overlay_pass) overlay_pass = std::make_unique<OverlayPass>();
      overlay_pass->draw(list.screen_overlays, w, h, proj * view);
      // The overlay pass leaves depth testing off and blending on without going through the
      // backend, so the cache is dropped before the usual state is set again.
      gl.reset_state_cache();
      gl.set_depth(true, true);
      gl.set_blend(Blend::Opaque);
    }
    // The second test matters because 0 is the window's own framebuffer, which has nothing to
    // resolve.
    if (target == gl.target() && gl.target()) gl.resolve_target(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));

    // Forget GPU copies of what is gone.
    gl.collect_unused(frame_no);
  }
};

Renderer::Renderer() : _impl(std::make_unique<Impl>()) { _impl->ok = _impl->gl.init(); }
Renderer::~Renderer() = default;
bool Renderer::ok() const { return _impl->ok; }
void Renderer::render(SceneTree& tree, int width, int height) { _impl->render(tree, width, height); }
void Renderer::render_eye(SceneTree& tree, int width, int height, const EyeView& eye) {
  _impl->render(tree, width, height, &eye);
}
void Renderer::set_offscreen(bool on, int samples) {
  _impl->offscreen = on;
  _impl->gl.set_samples(std::max(1, samples));
}
// Uses the offscreen flag as it is now, so set_offscreen should not be switched between render and
// this call.
Image Renderer::read_pixels() { return _impl->gl.read_pixels(_impl->last_w, _impl->last_h, _impl->offscreen); }
int Renderer::draw_calls() const { return _impl->stats.draw_calls; }
const RenderStats& Renderer::stats() const { return _impl->stats; }

}  // namespace flink
