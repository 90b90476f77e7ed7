// Scene extraction: one walk of the tree turns what is visible into a flat list of draw items
// (static geometry merged into batches, skinned meshes with their bone sets, instanced batches,
// labels, each material pass its own item), and finds the camera, the sun and the environment.
// The passes then only sort and draw the list. Internal to src/render.
#pragma once

#include "core/math.h"
#include "engine/screen_overlay.h"
#include "engine/visual_nodes.h"
#include "render/draw_item.h"
#include "render/static_batcher.h"

#include <vector>

namespace flink {

class GlBackend;
class Node;
struct RenderStats;

// What one frame draws, and from where.
struct DrawList {
  std::vector<Item> items;
  std::vector<std::vector<glm::mat4>> bone_sets;  // indexed by Item::bones
  const Camera3D* camera = nullptr;                // the first current camera
  Transform camera_xform;
  const DirectionalLight3D* light = nullptr;       // the first sun
  Transform light_xform;
  const WorldEnvironment* env = nullptr;           // the first environment
  std::vector<const ScreenOverlay*> screen_overlays;  // visible, with items, in tree order
};

class SceneExtractor {
 public:
  // Walks the tree under `root`: finds the camera, light and environment and collects the
  // visible drawables. Call `build` once the view is known.
  void collect(Node* root, DrawList& out);
  // Turns the collected drawables into items, culled against `planes` seen from `cam_pos`,
  // uploading what the GPU lacks through `gl` (meshes, labels, instance data).
  void build(GlBackend& gl, const std::array<Plane, 6>& planes, const glm::vec3& cam_pos, uint64_t frame,
             DrawList& out, RenderStats& stats);

 private:
  void visit(Node* n, const Transform& parent, DrawList& out);
  void add_passes(GlBackend& gl, DrawList& out, RenderStats& stats, Item base, const Material* m,
                  const Material* overlay, float radius, const glm::vec3& centre);
  int skin_bones(GlBackend& gl, DrawList& out, const MeshInstance3D& mi);

  struct Pending {
    const MeshInstance3D* mi;
    size_t surface;
    MaterialPtr material;
    glm::dmat4 world;
  };
  std::vector<Pending> _pending;
  std::vector<std::pair<const MultiMeshInstance3D*, glm::dmat4>> _multis;
  std::vector<std::pair<const Label3D*, glm::dmat4>> _label_nodes;
  std::vector<BatchCandidate> _candidates;
  StaticBatcher _batcher;
  // Per build, so add_passes need not carry them.
  const std::array<Plane, 6>* _planes = nullptr;
  glm::vec3 _cam_pos{0.0f};
};

}  // namespace flink
