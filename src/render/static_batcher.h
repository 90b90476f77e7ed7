// Merges geometry that has stopped moving into one world-space buffer per kind of material,
// so a static world costs a handful of draws. Vertex colours carry each piece's albedo, so
// plain materials of different colours share a batch. A piece that moves again leaves its
// batch and stays out for a while, so a slow mover does not rebuild batches every frame.
#pragma once

#include "engine/mesh.h"
#include "render/gpu_mesh.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace flink {

struct BatchCandidate {
  const void* owner;  // the node drawing it (identity only)
  MeshPtr mesh;
  size_t surface;
  MaterialPtr material;
  glm::dmat4 world;
  bool cast_shadow;
};

struct StaticBatch {
  GpuMesh* mesh;
  MaterialPtr material;  // stands for every piece: albedo white, vertex colours on
  bool cast_shadow;
  size_t pieces;
};

class StaticBatcher {
 public:
  static constexpr int STABLE_FRAMES = 3;     // frames unmoved before a piece joins a batch
  static constexpr int COOLDOWN_FRAMES = 240;  // frames a piece that moved stays out

  // Whether a material can be merged at all (plain, opaque or alpha-scissor, no overlays).
  static bool mergeable(const Material& m);

  // Takes this frame's candidates; returns the batches to draw and, in `loose`, the indices of
  // the candidates not covered by a batch (draw those one by one).
  std::vector<StaticBatch> update(const std::vector<BatchCandidate>& candidates, std::vector<size_t>& loose);
  int rebuilds() const { return _rebuilds; }

 private:
  struct Track {
    glm::dmat4 world;
    const Mesh* mesh;
    uint32_t revision;
    int stable = 0;
    int cooldown = 0;
    bool batched = false;
    uint64_t frame = 0;
  };
  using Key = std::tuple<const Image*, bool, int, int, float, float, float, bool>;
  struct Member {
    const void* owner;
    const Mesh* mesh;
    size_t surface;
    uint32_t revision;
    const Material* material;
    Color albedo;
    bool vertex_color;
    bool operator==(const Member&) const = default;
  };
  struct Batch {
    std::vector<Member> members;
    std::vector<MeshPtr> keep;  // holds the meshes so their addresses stay unique
    std::unique_ptr<GpuMesh> gpu;
    MaterialPtr material;
    uint64_t frame = 0;
  };
  static Key key_of(const Material& m, bool cast_shadow);

  std::map<std::pair<const void*, size_t>, Track> _tracks;
  std::map<Key, Batch> _batches;
  uint64_t _frame = 0;
  int _rebuilds = 0;
};

}  // namespace flink
