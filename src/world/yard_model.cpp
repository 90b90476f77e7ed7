#include "world/yard_model.h"

#include "engine/log.h"
#include "engine/platform.h"
#include "engine/visual_nodes.h"

namespace flink {

std::optional<GltfScene> load_yard_model(const std::string& path) {
  if (!file_exists(path)) {
    log_warning(strfmt("model %s is missing", path.c_str()));
    return std::nullopt;
  }
  std::string error;
  std::optional<GltfScene> scene = load_glb(path, nullptr, &error);
  if (!scene) log_warning(strfmt("model %s cannot be read: %s", path.c_str(), error.c_str()));
  return scene;
}

namespace {

bool is_shape_node(const GltfNode& n) { return n.extras.is_object() && n.extras.contains("shape"); }

// Depth-first, guarding against malformed files whose child links loop.
void add_nodes(const GltfScene& scene, int index, Node& parent, int depth) {
  if (index < 0 || index >= static_cast<int>(scene.nodes.size()) || depth > 64) return;
  const GltfNode& src = scene.nodes[index];
  if (is_shape_node(src)) return;
  std::unique_ptr<Node3D> node;
  if (src.mesh >= 0 && src.mesh < static_cast<int>(scene.meshes.size())) {
    node = std::make_unique<MeshInstance3D>(src.name, scene.meshes[src.mesh]);
  } else {
    node = std::make_unique<Node3D>(src.name);
  }
  node->set_transform(src.transform);
  Node3D* raw = parent.add(std::move(node));
  for (int c : src.children) add_nodes(scene, c, *raw, depth + 1);
}

}  // namespace

std::unique_ptr<Node3D> instantiate_model(const GltfScene& scene, std::string name) {
  auto root = std::make_unique<Node3D>(std::move(name));
  for (int r : scene.roots) add_nodes(scene, r, *root, 0);
  return root;
}

}  // namespace flink
