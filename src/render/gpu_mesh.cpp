/*
 * Copies mesh surfaces into GL vertex arrays and draws them, with a cache that decides when a copy
 * is stale. MeshCache::get() looks up a mesh and surface index, and on a miss or a changed mesh
 * has GpuMesh::upload() build the buffers. upload() first replaces missing normals through
 * with_flat_normals() and filters bad triangles, so draw() can issue its call without checks.
 * Copies are released when an entry is replaced or when collect() finds its mesh gone, which needs
 * the GL context current.
 */
#include "render/gpu_mesh.h"

#include <algorithm>

namespace flink {
namespace {

// Leaves the new buffer bound: glVertexAttribPointer records whichever buffer is bound to
// GL_ARRAY_BUFFER, so each call must come directly before its attribute setup.
template <typename T>
GLuint make_buffer(const std::vector<T>& v, GLenum target = GL_ARRAY_BUFFER) {
  GLuint b = 0;
  glGenBuffers(1, &b);
  glBindBuffer(target, b);
  glBufferData(target, static_cast<GLsizeiptr>(v.size() * sizeof(T)), v.data(), GL_STATIC_DRAW);
  return b;
}

}  // namespace

// The result has no indices: each corner gets its own vertex, because a vertex shared by two faces
// could not hold both normals.
Surface with_flat_normals(const Surface& s) {
  Surface out;
  out.material = s.material;
  size_t n = s.indices.empty() ? s.positions.size() : s.indices.size();
  // A trailing partial triangle is ignored: 7 corners give 6, or two triangles.
  n -= n % 3;
  auto idx = [&](size_t i) { return s.indices.empty() ? i : static_cast<size_t>(s.indices[i]); };
  for (size_t i = 0; i < n; i += 3) {
    size_t a = idx(i), b = idx(i + 1), c = idx(i + 2);
    if (a >= s.positions.size() || b >= s.positions.size() || c >= s.positions.size()) continue;
    glm::vec3 nrm = glm::cross(s.positions[b] - s.positions[a], s.positions[c] - s.positions[a]);
    float len = glm::length(nrm);
    // A triangle with no area has no direction, and dividing by its length would give NaN, so it
    // gets an up vector.
    nrm = len > 1e-20f ? nrm / len : glm::vec3(0, 1, 0);
    for (size_t k : {a, b, c}) {
      out.positions.push_back(s.positions[k]);
      out.normals.push_back(nrm);
      if (k < s.uvs.size()) out.uvs.push_back(s.uvs[k]);
      if (k < s.colors.size()) out.colors.push_back(s.colors[k]);
      if (k < s.joints.size()) out.joints.push_back(s.joints[k]);
      if (k < s.weights.size()) out.weights.push_back(s.weights[k]);
    }
  }
  // Attributes only some vertices had are dropped rather than misaligned.
  if (out.uvs.size() != out.positions.size()) out.uvs.clear();
  if (out.colors.size() != out.positions.size()) out.colors.clear();
  if (out.joints.size() != out.positions.size() || out.weights.size() != out.positions.size()) {
    out.joints.clear();
    out.weights.clear();
  }
  return out;
}

GpuMesh::~GpuMesh() {
  if (vao) glDeleteVertexArrays(1, &vao);
  for (GLuint b : buffers)
    if (b) glDeleteBuffers(1, &b);
  if (ibo) glDeleteBuffers(1, &ibo);
}

bool GpuMesh::upload(const Surface& in) {
  if (in.positions.empty()) return false;
  Surface flat;
  const Surface* s = &in;
  // Any count mismatch, not just an empty list, discards the given normals and computes flat ones.
  if (in.normals.size() != in.positions.size()) {
    flat = with_flat_normals(in);
    s = &flat;
  }
  size_t nv = s->positions.size();
  // The flat copy can be empty even when the input was not, for example with fewer than three
  // corners.
  if (nv == 0) return false;
  // Out-of-range indices would read past the buffers on the GPU: drop such triangles.
  std::vector<uint32_t> indices;
  if (!s->indices.empty()) {
    size_t n = s->indices.size() - s->indices.size() % 3;
    indices.reserve(n);
    for (size_t i = 0; i < n; i += 3) {
      if (s->indices[i] < nv && s->indices[i + 1] < nv && s->indices[i + 2] < nv)
        indices.insert(indices.end(), {s->indices[i], s->indices[i + 1], s->indices[i + 2]});
    }
    // Going on with an empty list would draw the vertices as an unindexed surface.
    if (indices.empty()) return false;
  }
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  buffers[0] = make_buffer(s->positions);
  glEnableVertexAttribArray(ATTR_POSITION);
  glVertexAttribPointer(ATTR_POSITION, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  buffers[1] = make_buffer(s->normals);
  glEnableVertexAttribArray(ATTR_NORMAL);
  glVertexAttribPointer(ATTR_NORMAL, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  if (s->uvs.size() == nv) {
    buffers[2] = make_buffer(s->uvs);
    glEnableVertexAttribArray(ATTR_UV);
    glVertexAttribPointer(ATTR_UV, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  if (s->colors.size() == nv) {
    buffers[3] = make_buffer(s->colors);
    glEnableVertexAttribArray(ATTR_COLOR);
    glVertexAttribPointer(ATTR_COLOR, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  }
  // Skinning needs both joints and weights for every vertex; otherwise neither is uploaded and
  // has_skin stays false.
  if (s->joints.size() == nv && s->weights.size() == nv) {
    std::vector<glm::vec4> j(nv);
    // Joint numbers are sent as floats, matching the GL_FLOAT attribute set up below.
    for (size_t i = 0; i < nv; ++i) j[i] = glm::vec4(s->joints[i]);
    buffers[4] = make_buffer(j);
    glEnableVertexAttribArray(ATTR_JOINTS);
    glVertexAttribPointer(ATTR_JOINTS, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    buffers[5] = make_buffer(s->weights);
    glEnableVertexAttribArray(ATTR_WEIGHTS);
    glVertexAttribPointer(ATTR_WEIGHTS, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    has_skin = true;
  }
  if (!indices.empty()) {
    // The element buffer binding is stored in the vertex array, so this must happen while vao is
    // bound.
    ibo = make_buffer(indices, GL_ELEMENT_ARRAY_BUFFER);
    indexed = true;
    count = static_cast<GLsizei>(indices.size());
  } else {
    count = static_cast<GLsizei>(nv - nv % 3);
  }
  glBindVertexArray(0);
  glm::vec3 lo(1e30f), hi(-1e30f);
  for (const glm::vec3& p : s->positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  // The sphere surrounds the bounding box: corners (0,0,0) and (2,2,1) give centre (1,1,0.5) and
  // radius 1.5, half the diagonal.
  centre = (lo + hi) * 0.5f;
  radius = glm::length(hi - lo) * 0.5f;
  return count > 0;
}

// With instances at 0 this is a plain draw. The vertex array stays bound afterwards.
void GpuMesh::draw(GLsizei instances) const {
  glBindVertexArray(vao);
  if (indexed) {
    if (instances > 0) glDrawElementsInstanced(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr, instances);
    else glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, nullptr);
  } else {
    if (instances > 0) glDrawArraysInstanced(GL_TRIANGLES, 0, count, instances);
    else glDrawArrays(GL_TRIANGLES, 0, count);
  }
}

// The returned pointer is owned by the cache and dies when its entry is replaced or collected, so
// look it up again rather than keeping it.
GpuMesh* MeshCache::get(const MeshPtr& mesh, size_t index) {
  if (!mesh || index >= mesh->surfaces.size()) return nullptr;
  auto key = std::make_pair(static_cast<const Mesh*>(mesh.get()), index);
  auto it = _entries.find(key);
  if (it != _entries.end()) {
    Entry& e = it->second;
    // Same address but a different (new) mesh, or edited in place: upload again.
    if (e.owner.lock() == mesh && e.revision == mesh->revision) return e.gpu.get();
    _entries.erase(it);
  }
  Entry e;
  e.owner = mesh;
  e.revision = mesh->revision;
  auto gpu = std::make_unique<GpuMesh>();
  // A surface that cannot be uploaded still gets an entry, with a null gpu, so it is not tried
  // again until the mesh's revision changes.
  if (gpu->upload(mesh->surfaces[index])) e.gpu = std::move(gpu);
  GpuMesh* out = e.gpu.get();
  _entries.emplace(key, std::move(e));
  return out;
}

void MeshCache::collect() {
  for (auto it = _entries.begin(); it != _entries.end();) {
    if (it->second.owner.expired()) it = _entries.erase(it);
    else ++it;
  }
}

}  // namespace flink
