/*
 * Builds the sphere mesh and the nodes that show it, for BugManager as well as for callers that
 * create bugs by id through bug_visual_maker.
 */
#include "world/bug_visual.h"

#include "core/log.h"
#include "engine/primitives.h"
#include "engine/visual_nodes.h"
#include "world/bug_manager.h"

namespace flink {

MeshPtr make_bug_mesh() {
  auto material = std::make_shared<Material>();
  material->albedo = BugManager::VISUAL_COLOR;
  material->unshaded = true;
  material->cast_shadow = false;
  // A 2 cm sphere needs few facets.
  auto mesh = std::make_shared<Mesh>(make_sphere_mesh(BugManager::VISUAL_RADIUS, BugManager::VISUAL_RADIUS * 2, 12, 6));
  for (Surface& s : mesh->surfaces) s.material = material;
  return mesh;
}

std::unique_ptr<MeshInstance3D> make_bug_visual(int id, MeshPtr mesh) {
  auto node = std::make_unique<MeshInstance3D>(strfmt("Bug%d", id), std::move(mesh));
  node->cast_shadow = false;
  return node;
}

std::function<std::unique_ptr<Node3D>(int)> bug_visual_maker() {
  // The mesh lives inside the closure, hence mutable. Copies of the returned function share it
  // only if they are made after the first call; earlier copies each build their own.
  return [mesh = MeshPtr()](int id) mutable -> std::unique_ptr<Node3D> {
    if (!mesh) mesh = make_bug_mesh();
    return make_bug_visual(id, mesh);
  };
}

}  // namespace flink
