// The passes of a frame over a draw list: the frame's uniform block with the sun's shadow box,
// the shadow map, then opaque items front to back, the sky, transparent items back to front
// and items drawn over everything. Internal to src/render.
#pragma once

#include "render/draw_item.h"
#include "render/draw_list.h"

#include <array>

namespace flink {

class GlBackend;
struct RenderStats;

class RenderPasses {
 public:
  // Fills and uploads the frame block for this view; places the shadow box in front of the
  // camera (or keeps the last one when `reuse_shadow`: the other eye of the same frame).
  void prepare_frame(GlBackend& gl, const DrawList& list, const glm::mat4& view, const glm::mat4& proj,
                     const glm::vec3& cam_pos, int w, int h, double time, bool reuse_shadow);
  // True when this frame needs the shadow map drawn (shadows on and not reused).
  bool needs_shadow_map() const { return _shadows_on && !_shadow_reused; }
  void shadow_pass(GlBackend& gl, const DrawList& list, RenderStats& stats);
  // Sorts the items by phase and draws them with the sky between opaque and transparent.
  void main_passes(GlBackend& gl, const DrawList& list, RenderStats& stats);

 private:
  glm::mat4 _light_vp{1.0f};
  float _shadow_texel = 0.0f;
  bool _shadows_on = false;
  bool _shadow_reused = false;
  std::array<Plane, 6> _shadow_planes{};
  // Per frame scratch, kept to spare allocations.
  std::vector<const Item*> _opaque, _transparent, _nodepth;
};

}  // namespace flink
