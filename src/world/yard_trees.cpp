/*
 * Turns one tree scene into a node subtree. The scene is only read, so it can be planted many
 * times; placement, yaw and scale sit on the root, and the children keep the scene's own local
 * transforms.
 */
#include "world/yard_trees.h"

#include "core/hash.h"
#include "core/rng.h"
#include "engine/static_body.h"
#include "engine/visual_nodes.h"

#include <memory>

namespace flink {

// The generator is local, so the yaw depends on nothing but the position and not on planting
// order.
double tree_yaw(const Vec3& position) {
  Rng rng(hash_position(position));
  return rng.randf_range(0.0, TAU);
}

Node3D* plant_tree(Node& parent, const TreeScene& scene, std::string name, const Vec3& position, double scale) {
  auto tree = std::make_unique<Node3D>(std::move(name));
  tree->set_transform(Transform(basis_from_yaw(tree_yaw(position)) * Basis(scale), position));
  for (const TreeMeshNode& m : scene.meshes) {
    auto node = std::make_unique<MeshInstance3D>(m.name, m.mesh);
    node->set_transform(m.transform);
    if (m.name == "Foliage") node->add_to_group(FOLIAGE_GROUP);
    tree->add(std::move(node));
  }
  // A scene without colliders gets no body node at all.
  if (!scene.colliders.empty()) {
    auto body = std::make_unique<StaticBody3D>("BranchCollision", scene.collision_shapes(), scene.collision_layer);
    body->set_transform(scene.collision_transform);
    tree->add(std::move(body));
  }
  for (const TreeMarker& m : scene.markers) {
    auto marker = std::make_unique<Node3D>(m.name);
    marker->set_position(m.position);
    for (const std::string& g : m.groups) marker->add_to_group(g);
    tree->add(std::move(marker));
  }
  return parent.add(std::move(tree));
}

}  // namespace flink
