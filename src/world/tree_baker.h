// The tree baker: a scene of its own that grows each tree variant with the tree generator,
// dresses it in bark and leaf materials, finds its perch points and saves it as a tree scene.
// Prints "BAKE <name>: ..." per tree and "BAKE_DONE" or "BAKE_FAILED", then quits the scene
// tree with status 0 or 1.
#pragma once

#include "engine/collision_world.h"
#include "engine/mesh.h"
#include "engine/node.h"
#include "world/tree_generator.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flink {

struct TreeVariant {
  std::string name;
  int64_t seed = 0;
  TreeKind kind = TreeKind::Nesting;
};

// Baked in this order; tree_1..4 are the nesting trees, tree_5..8 the feeder trees.
std::vector<TreeVariant> tree_variants();

// The output is read on this tick after the generator was added (a fixed wait: the generator
// completes as it enters the tree, so no stall limit is needed).
constexpr int BAKE_READ_TICK = 4;
constexpr double BASE_RADIUS_BELOW = 0.8;  // m, trunk vertices below this decide the base radius
constexpr double BASE_RADIUS_MIN = 0.05;   // m
constexpr double PLUG_MARGIN = 0.01;       // m added to the base radius for the trunk base plug
constexpr double PLUG_HEIGHT = 1.0;        // m

MaterialPtr make_bark_material();
MaterialPtr make_leaf_material(int64_t seed);

// Largest horizontal distance from the vertical axis among the first surface's vertices below
// BASE_RADIUS_BELOW, and at least BASE_RADIUS_MIN.
double trunk_base_radius(const Mesh& trunk);

// Bakes one variant from a generator whose output is complete, sampling against `world` (where
// a clearance twin of the branches is added for the sampling only), and saves it to `path`. Prints the "BAKE" line and any error line; false when the variant failed.
bool bake_tree_variant(const std::string& name, int64_t seed, const Node& generator, CollisionWorld& world,
                       const std::string& path);

class TreeBaker : public Node {
 public:
  // Makes a generator of the "Tree3D" class; an empty factory means the class does not exist.
  using GeneratorFactory = std::function<std::unique_ptr<TreeGeneratorNode>()>;

  TreeBaker(GeneratorFactory factory, std::string out_dir, std::vector<TreeVariant> variants = tree_variants());

  bool failed() const { return _failed; }
  bool finished() const { return _finished; }

 protected:
  void _ready() override;
  void _physics_process(double dt) override;

 private:
  void _next();
  void _finish(int status);

  GeneratorFactory _factory;
  std::string _out_dir;
  std::deque<TreeVariant> _queue;
  TreeVariant _current;
  TreeGeneratorNode* _generator = nullptr;
  bool _waiting = false;
  int _counter = 0;
  bool _failed = false;
  bool _finished = false;
};

}  // namespace flink
