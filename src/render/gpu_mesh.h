// Surfaces uploaded to the GPU: one vertex array per surface, cached by mesh and refreshed when
// the mesh's revision changes or it is freed.
#pragma once

#include "engine/mesh.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace flink {

// Vertex attribute locations shared with the shaders.
enum AttribLocation : GLuint {
  ATTR_POSITION = 0,
  ATTR_NORMAL = 1,
  ATTR_UV = 2,
  ATTR_COLOR = 3,
  ATTR_JOINTS = 4,
  ATTR_WEIGHTS = 5,
  ATTR_INSTANCE = 6,  // mat4 over 6..9
  ATTR_INSTANCE_COLOR = 10,
};

struct GpuMesh {
  GLuint vao = 0;
  GLuint buffers[6] = {0, 0, 0, 0, 0, 0};  // positions, normals, uvs, colours, joints, weights
  GLuint ibo = 0;
  GLsizei count = 0;  // indices (or vertices when not indexed)
  bool indexed = false;
  bool has_skin = false;
  glm::vec3 centre{0.0f};  // bounding sphere in mesh space
  float radius = 0.0f;

  GpuMesh() = default;
  ~GpuMesh();
  GpuMesh(const GpuMesh&) = delete;
  GpuMesh& operator=(const GpuMesh&) = delete;

  // Uploads one surface (computing flat normals when it has none). False for an empty surface.
  bool upload(const Surface& s);
  void draw(GLsizei instances = 0) const;
};

// Flat-shaded copy of a surface without normals: triangles unshared, one face normal each.
Surface with_flat_normals(const Surface& s);

class MeshCache {
 public:
  // The GPU copy of `mesh`'s surface `index`, uploading it if needed; nullptr when empty.
  GpuMesh* get(const MeshPtr& mesh, size_t index);
  // Drops copies of freed meshes (call once per frame).
  void collect();
  size_t size() const { return _entries.size(); }

 private:
  struct Entry {
    std::weak_ptr<Mesh> owner;
    uint32_t revision = 0;
    std::unique_ptr<GpuMesh> gpu;  // null for an empty surface
  };
  std::map<std::pair<const Mesh*, size_t>, Entry> _entries;
};

}  // namespace flink
