// Baked tree scenes (world/trees/<name>.glb) as plain records, and their file format.
//
// Node layout, all under one root named after the tree ("tree_1") at the origin:
//   "Trunk"            mesh node: trunk and branches, bark material
//   "Foliage"          mesh node: leaf cards, leaf material (its first surface's vertices are the
//                      foliage points a feeder keeps clear of)
//   "BranchCollision"  static collider, extras {"collider": "static", "layer": 1}; its children are
//                      collision shape nodes (see add_collision_shape_node in engine/gltf_io.h):
//     "BranchShape"    {"shape": "trimesh", "both_sided": true}, the triangles as its mesh
//     "TrunkBasePlug"  {"shape": "cylinder", "radius": r, "height": 1.0}, placed at (0, 0.5, 0)
//   "Perch_000", ...   one marker per perch point at its tree-local position, after the others,
//                      extras {"groups": ["perch"]}
// The reader takes any direct child of the root with a mesh as a mesh node, any direct child
// with {"collider": ...} extras as the collision body, and any direct child with a "groups"
// list as a marker.
#pragma once

#include "engine/collision_world.h"
#include "engine/mesh.h"

#include <string>
#include <string_view>
#include <vector>

namespace flink {

struct TreeMeshNode {
  std::string name;
  Transform transform;  // under the root
  MeshPtr mesh;
};

struct TreeCollider {
  std::string name;
  CollisionShape shape;  // `local` places it in the collision body
};

struct TreeMarker {
  std::string name;
  Vec3 position{0.0};               // tree-local
  std::vector<std::string> groups;  // e.g. {"perch"}
};

struct TreeScene {
  std::string name;
  std::vector<TreeMeshNode> meshes;
  Transform collision_transform;  // of the collision body under the root
  uint32_t collision_layer = LAYER_WORLD;
  std::vector<TreeCollider> colliders;
  std::vector<TreeMarker> markers;  // in file order

  bool empty() const { return meshes.empty() && colliders.empty() && markers.empty(); }
  // The mesh node with that name, or nullptr.
  const TreeMeshNode* mesh(std::string_view node_name) const;
  std::vector<CollisionShape> collision_shapes() const;
};

// The scene in `path`; an empty record and one warning line when the file is missing or corrupt.
TreeScene load_tree_scene(const std::string& path);
// Writes the scene in the layout above. Returns 0 on success, else a GltfError code.
int save_tree_scene(const TreeScene& scene, const std::string& path);

}  // namespace flink
