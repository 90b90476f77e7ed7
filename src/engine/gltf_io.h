// Reading and writing glTF binary (.glb) scenes as plain records: a node hierarchy with names,
// placements, meshes and free-form JSON extras; meshes with their materials and embedded PNG
// textures. Skins and animations are not carried yet; they would join GltfScene as further
// tables indexed by node.
//
// Materials map onto glTF's metallic-roughness model. What glTF cannot say travels in the
// material's extras, written only when it differs from the default:
//   "cull": "front"            front faces culled (back-face culling is plain doubleSided=false)
//   "unshaded": true, "vertex_color": true, "cast_shadow": false, "billboard": true,
//   "no_depth_test": true, "render_priority": n, "blend": "add", "emission_energy": e
// Custom shaders, shader parameters and next passes are not stored.
#pragma once

#include "engine/collision_world.h"
#include "core/math.h"
#include "engine/mesh.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tinygltf {
class Model;
}

namespace flink {

struct GltfNode {
  std::string name;           // written as "node_<index>" when empty (the writer needs a name)
  Transform transform;        // relative to the parent
  int mesh = -1;              // index into GltfScene::meshes, -1 for none
  std::vector<int> children;  // indices into GltfScene::nodes, in order
  nlohmann::json extras;      // null when the node has none
};

struct GltfScene {
  std::vector<GltfNode> nodes;
  std::vector<int> roots;  // top-level nodes of the scene, in order
  std::vector<MeshPtr> meshes;
  std::vector<std::string> mesh_names;                    // parallel to meshes (may be shorter)
  std::map<const Material*, std::string> material_names;  // optional names of materials

  // Appends a node under `parent` (-1: as a root) and returns its index.
  int add_node(GltfNode node, int parent = -1);
  int add_mesh(MeshPtr mesh, std::string name = "");
  // First node with that name in index order, or -1.
  int find_node(std::string_view name) const;
  // Parent index, or -1 for a root or an unknown node.
  int parent_of(int node) const;
  // Placement of a node in scene space (product of its ancestors' transforms).
  Transform global_transform(int node) const;
};

enum class GltfError {
  Ok = 0,
  EncodeFailed = 1,  // the scene refers to missing meshes or nodes, or an image could not be encoded
  WriteFailed = 2,   // the file could not be written
  ReadFailed = 3,    // the file could not be read
  ParseFailed = 4,   // not a glTF binary, or inconsistent contents
};

// The scene as glTF binary bytes. Materials and images shared by several surfaces (the same
// pointer) are written once. Returns an empty string (and the reason in `error`) on failure.
std::string encode_glb(const GltfScene& scene, std::string* error = nullptr);
GltfError save_glb(const GltfScene& scene, const std::string& path, std::string* error = nullptr);
// Reads a glTF binary. Bad data never crashes: it gives nullopt and the reason in `error`.
// Textures come back as RGBA images; materials used by several primitives are shared.
std::optional<GltfScene> decode_glb(std::string_view bytes, std::string* error = nullptr);
std::optional<GltfScene> load_glb(const std::string& path, GltfError* code = nullptr, std::string* error = nullptr);
// The parse that every glTF binary reader here starts with: the bytes into a tinygltf model,
// embedded images decoded to RGBA (an undecodable one is left out), no external file read.
// False with a one-line reason in `why` when the bytes are no valid glTF binary.
bool parse_glb(std::string_view bytes, tinygltf::Model& model, std::string& why);

// Collision shapes as nodes. The node's transform is the shape's `local`; its extras say the kind:
//   {"shape": "box", "half_extents": [x, y, z]}
//   {"shape": "cylinder", "radius": r, "height": h}      (axis along local Y)
//   {"shape": "sphere", "radius": r}
//   {"shape": "trimesh", "both_sided": b}                (the triangles are the node's mesh)
// Returns the new node's index.
int add_collision_shape_node(GltfScene& scene, int parent, std::string name, const CollisionShape& shape);
// The shape a node describes, or nullopt when its extras name no valid shape.
std::optional<CollisionShape> collision_shape_from_node(const GltfScene& scene, int node);

// The one writer of glTF binaries, also for the tools and tests that build a tinygltf model of
// their own (a rigged bird, a crafted file). Data goes into the model's first buffer (made when
// missing), each piece starting on a 4-byte boundary; the index of the new view or accessor
// comes back.
int add_glb_view(tinygltf::Model& model, const void* data, size_t bytes, int target = 0);
int add_glb_accessor(tinygltf::Model& model, const void* data, size_t bytes, int component_type, int type,
                     size_t count, int target = 0, bool normalized = false);
template <typename T>
int add_glb_accessor(tinygltf::Model& model, const std::vector<T>& data, int component_type, int type, size_t count,
                     int target = 0, bool normalized = false) {
  return add_glb_accessor(model, data.data(), data.size() * sizeof(T), component_type, type, count, target,
                          normalized);
}
// The model as glTF binary bytes (its buffer embedded); empty with the reason in `error` when
// the writer fails.
std::string write_glb(const tinygltf::Model& model, std::string* error = nullptr);

// PNG bytes of an RGBA image (empty on failure).
std::string encode_png(const Image& image);

}  // namespace flink
