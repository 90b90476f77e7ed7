// The procedural tree generator as a scene node ("Tree3D"): once it is in the tree it grows a
// tree from its seed and holds it as children — the wood mesh first, the foliage mesh, and a
// static body with the branches' triangle-mesh collision (front faces only), which joins the
// scene's collision world so that rays and shape queries hit it.
#pragma once

#include "engine/node3d.h"
#include "world/tree_skeleton.h"

#include <cstdint>

namespace flink {

constexpr const char* TREE_GENERATOR_CLASS = "Tree3D";
constexpr int TREE_COLLISION_TRIMESH = 1;  // collision type: triangle mesh of the branches

// What the baker needs of a generator; tests slot in hand-built trees behind it.
class TreeGeneratorNode : public Node3D {
 public:
  using Node3D::Node3D;
  virtual void set_seed(int64_t seed) = 0;
  virtual void set_collision_enabled(bool on) = 0;
  virtual void set_collision_type(int type) = 0;
  // Growth habit; generators that have only one ignore it.
  virtual void set_kind(TreeKind) {}
};

class TreeGenerator : public TreeGeneratorNode {
 public:
  TreeGenerator() : TreeGeneratorNode(TREE_GENERATOR_CLASS) {}
  void set_seed(int64_t seed) override { _seed = seed; }
  void set_collision_enabled(bool on) override { _collision = on; }
  void set_collision_type(int type) override { _collision_type = type; }
  void set_kind(TreeKind kind) override { _kind = kind; }
  bool generated() const { return _generated; }

 protected:
  // Grows at once: the output is complete the moment the node has entered the tree.
  void _ready() override;

 private:
  int64_t _seed = 0;
  bool _collision = false;
  int _collision_type = 0;
  TreeKind _kind = TreeKind::Nesting;
  bool _generated = false;
};

}  // namespace flink
