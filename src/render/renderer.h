// Draws a scene tree with OpenGL 3.3 core: lit and unshaded materials, textures, alpha
// scissor and blending, additive and no-depth-test items in draw order, overlay passes,
// custom shaders with named parameters, one shadowed sun, the procedural sky, billboards,
// instanced batches, skinned meshes and text. Static geometry is merged into a few batches.
//
// It only reads the tree: nodes are drawn where global_display_transform() puts them.
#pragma once

#include "core/math.h"
#include "engine/mesh.h"

#include <memory>

namespace flink {

class SceneTree;

struct RenderStats {
  int draw_calls = 0;      // every draw of the last frame, shadow pass and sky included
  int shadow_draws = 0;    // of which in the shadow pass
  int batched_pieces = 0;  // mesh surfaces drawn inside static batches
  int culled = 0;          // items skipped as outside the view
  double prepare_ms = 0.0; // CPU time walking the tree and sorting draws, before any drawing
};

// One eye of a headset: where it is in the world and the angles of its view's edges (radians,
// left and down negative), as the headset reports them.
struct EyeView {
  Transform pose;
  double angle_left = -0.8, angle_right = 0.8, angle_up = 0.8, angle_down = -0.8;
  double near_m = 0.02, far_m = 500.0;
  // Use the shadow map of the view drawn just before (the other eye of the same frame).
  bool reuse_shadow = false;
};

class Renderer {
 public:
  // Needs a current GL 3.3 core context (GameWindow::open or open_hidden).
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // False when the built-in shaders failed to build; render() then only clears.
  bool ok() const;

  // Draws from the first Camera3D with current=true (else a default view) into the window's
  // framebuffer, or into off-screen buffers of that size when set_offscreen is on.
  void render(SceneTree& tree, int width, int height);
  // Draws the tree as one headset eye sees it into the framebuffer bound now (the eye's
  // swapchain image); cameras in the tree are not consulted for the view.
  void render_eye(SceneTree& tree, int width, int height, const EyeView& eye);
  // Off-screen drawing (screenshots, tests): multisampled buffers owned by the renderer.
  void set_offscreen(bool on, int samples = 4);
  // The last frame's pixels, top row first, alpha forced opaque.
  Image read_pixels();
  int draw_calls() const;
  const RenderStats& stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace flink
