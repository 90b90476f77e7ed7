/*
 * Grows the skeleton from seed and kind, meshes it and attaches the results as children, once
 * only, so settings changed after _ready have no effect. The wood goes first because the baker
 * samples over the first child's bounds.
 */
#include "world/tree_generator.h"

#include "engine/static_body.h"
#include "engine/visual_nodes.h"
#include "world/tree_mesher.h"

namespace flink {

void TreeGenerator::_ready() {
  if (_generated) return;
  _generated = true;
  TreeMeshes meshes = build_tree_meshes(grow_tree_skeleton(_seed, _kind), _seed);
  emplace_child<MeshInstance3D>("WoodMesh", meshes.wood);
  emplace_child<MeshInstance3D>("LeafMesh", meshes.foliage);
  if (_collision && _collision_type == TREE_COLLISION_TRIMESH) {
    std::vector<CollisionShape> shapes;
    shapes.push_back(CollisionShape::triangle_mesh(std::move(meshes.collision), false));
    emplace_child<StaticBody3D>("BranchBody", std::move(shapes), LAYER_WORLD, LAYER_BIRDS);
  }
}

}  // namespace flink
