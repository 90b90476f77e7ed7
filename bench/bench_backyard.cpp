// Building the backyard, as every start does (tree scenes, models, feeder clearance search,
// colliders, cloud textures). Target: well under half a second per build.
#include "core/log.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "world/backyard.h"
#include "world/feeder.h"
#include "world/tree_scene.h"
#include "world/yard_trees.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace flink {
namespace {

void BM_BackyardBuild(benchmark::State& state) {
  LogCapture quiet;
  for (auto _ : state) {
    SceneTree tree;
    auto* yard = tree.root()->add(std::make_unique<Backyard>());
    benchmark::DoNotOptimize(yard);
  }
  state.counters["warnings"] = static_cast<double>(quiet.warnings().size());
}
BENCHMARK(BM_BackyardBuild)->Unit(benchmark::kMillisecond);

// What the scene tree itself costs per tick and per frame in a full yard (about 3,600 nodes,
// nearly all of them still): only nodes with work of their own are visited.
void BM_YardTreeTick(benchmark::State& state) {
  LogCapture quiet;
  SceneTree tree;
  tree.root()->add(std::make_unique<Backyard>());
  for (int i = 0; i < 3; ++i) tree.step();
  for (auto _ : state) tree.step();
}
BENCHMARK(BM_YardTreeTick)->Unit(benchmark::kMicrosecond);

// The clearance search of one feeder tree alone, against its real foliage.
void BM_FeederClearanceSearch(benchmark::State& state) {
  LogCapture quiet;
  const LayoutEntry& e = Backyard::LAYOUT.feeder_trees[state.range(0)];
  const TreeScene scene = load_tree_scene(app_path("world/trees/") + Backyard::FEEDER_VARIANTS[state.range(0)] + ".glb");
  Node3D yard("Yard");
  Node3D* t = plant_tree(yard, scene, "Tree", e.position, e.scale);
  const std::vector<Vec3> foliage = foliage_points(*t, yard);
  const std::vector<Vec3> branches = hanging_branches(*t, yard);
  for (auto _ : state) benchmark::DoNotOptimize(find_feeder_spot(foliage, branches, 0.4));
  state.counters["foliage"] = static_cast<double>(foliage.size());
  state.counters["branches"] = static_cast<double>(branches.size());
}
BENCHMARK(BM_FeederClearanceSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flink
