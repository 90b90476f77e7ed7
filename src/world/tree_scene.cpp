/*
 * Turns baked tree files into plain records and back, with a GltfScene as the step between.
 * Reading sorts the direct children of the first root by what they carry: collider extras first,
 * then group lists, then a mesh. Writing puts the same kinds of node under one root. A problem
 * while reading is logged and gives an empty record, while writing hands back an error code.
 */
#include "world/tree_scene.h"

#include "engine/gltf_io.h"
#include "core/log.h"

namespace flink {

// The pointer leads into `meshes`, so it is void once that vector changes or the scene is
// destroyed. Of equal names the first wins.
const TreeMeshNode* TreeScene::mesh(std::string_view node_name) const {
  for (const TreeMeshNode& m : meshes) {
    if (m.name == node_name) return &m;
  }
  return nullptr;
}

std::vector<CollisionShape> TreeScene::collision_shapes() const {
  std::vector<CollisionShape> out;
  for (const TreeCollider& c : colliders) out.push_back(c.shape);
  return out;
}

namespace {

// Whatever was read before the failure is dropped, so callers never get half a tree.
TreeScene fail(const std::string& path, const std::string& why) {
  // A layout file problem: the warning channel, untagged like the yard's other warnings.
  log_warning(strfmt("cannot load tree scene %s: %s", path.c_str(), why.c_str()));
  return {};
}

}  // namespace

TreeScene load_tree_scene(const std::string& path) {
  GltfError code = GltfError::Ok;
  std::string err;
  std::optional<GltfScene> gs = load_glb(path, &code, &err);
  if (!gs) return fail(path, err);
  if (gs->roots.empty()) return fail(path, "no root node");
  const int root = gs->roots[0];
  TreeScene out;
  out.name = gs->nodes[static_cast<size_t>(root)].name;
  for (int ci : gs->nodes[static_cast<size_t>(root)].children) {
    const GltfNode& n = gs->nodes[static_cast<size_t>(ci)];
    // Tested before groups and mesh, so a node that has those as well counts only as the body.
    if (n.extras.is_object() && n.extras.contains("collider")) {
      out.collision_transform = n.transform;
      auto layer = n.extras.find("layer");
      // Takes 1 to 0xFFFFFFFF and otherwise leaves the layer as it was, LAYER_WORLD at first. The
      // check runs on 64 bits because the cast would turn 0x100000000 into 0, a mask with no
      // layer.
      if (layer != n.extras.end() && layer->is_number_integer() && layer->get<int64_t>() > 0 &&
          layer->get<int64_t>() <= 0xFFFFFFFF) {
        out.collision_layer = static_cast<uint32_t>(layer->get<int64_t>());
      }
      for (int si : n.children) {
        std::optional<CollisionShape> shape = collision_shape_from_node(*gs, si);
        if (!shape) return fail(path, "invalid collision shape \"" + gs->nodes[static_cast<size_t>(si)].name + "\"");
        out.colliders.push_back({gs->nodes[static_cast<size_t>(si)].name, std::move(*shape)});
      }
      continue;
    }
    if (n.extras.is_object() && n.extras.contains("groups")) {
      const auto& groups = n.extras["groups"];
      if (!groups.is_array()) return fail(path, "marker \"" + n.name + "\" has no group list");
      TreeMarker m;
      m.name = n.name;
      m.position = n.transform.origin;
      for (const auto& g : groups) {
        if (g.is_string()) m.groups.push_back(g.get<std::string>());
      }
      out.markers.push_back(std::move(m));
      continue;
    }
    if (n.mesh >= 0) out.meshes.push_back({n.name, n.transform, gs->meshes[static_cast<size_t>(n.mesh)]});
  }
  return out;
}

int save_tree_scene(const TreeScene& scene, const std::string& path) {
  GltfScene gs;
  const int root = gs.add_node(GltfNode{scene.name, Transform(), -1, {}, nullptr});
  for (const TreeMeshNode& m : scene.meshes) {
    if (m.mesh) {
      for (const Surface& s : m.mesh->surfaces) {
        // Bark and leaf materials are named after their mesh node's role.
        if (s.material && !gs.material_names.count(s.material.get())) {
          // Materials are keyed by address, so one shared by several surfaces keeps the name it
          // got first.
          gs.material_names[s.material.get()] = m.name == "Trunk" ? "Bark" : m.name == "Foliage" ? "Leaf" : m.name;
        }
      }
    }
    gs.add_node(GltfNode{m.name, m.transform, gs.add_mesh(m.mesh, m.name), {}, nullptr}, root);
  }
  // Written even without colliders, so that transform and layer survive a round trip. The shape
  // nodes need its index as their parent.
  const int body = gs.add_node(
      GltfNode{"BranchCollision", scene.collision_transform, -1, {}, {{"collider", "static"}, {"layer", scene.collision_layer}}},
      root);
  for (const TreeCollider& c : scene.colliders) add_collision_shape_node(gs, body, c.name, c.shape);
  for (const TreeMarker& m : scene.markers) {
    GltfNode n;
    n.name = m.name;
    n.transform.origin = m.position;
    n.extras = {{"groups", m.groups}};
    gs.add_node(std::move(n), root);
  }
  std::string err;
  GltfError e = save_glb(gs, path, &err);
  return static_cast<int>(e);
}

}  // namespace flink
