// Tree baking costs: growing one tree, sampling its perches (the bulk of a bake; all eight trees
// should bake in seconds) and reading a baked scene back (once per tree at every yard build).
#include "engine/collision_world.h"
#include "core/log.h"
#include "core/platform.h"
#include "world/tree_baker.h"
#include "world/tree_mesher.h"
#include "world/tree_perch_sampler.h"
#include "world/tree_scene.h"

#include <benchmark/benchmark.h>

namespace flink {
namespace {

const TreeVariant& variant(int64_t index) { static const auto v = tree_variants(); return v[static_cast<size_t>(index)]; }

void BM_TreeGrow(benchmark::State& state) {
  const TreeVariant& v = variant(state.range(0));
  for (auto _ : state) {
    TreeMeshes m = build_tree_meshes(grow_tree_skeleton(v.seed, v.kind), v.seed);
    benchmark::DoNotOptimize(m.collision.data());
  }
}
BENCHMARK(BM_TreeGrow)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_TreePerchSampling(benchmark::State& state) {
  const TreeVariant& v = variant(state.range(0));
  const TreeMeshes m = build_tree_meshes(grow_tree_skeleton(v.seed, v.kind), v.seed);
  CollisionWorld world;
  const CollisionShape shape = CollisionShape::triangle_mesh(m.collision, false);
  world.add_body(Transform(), {shape});
  add_clearance_twin(world, Transform(), shape);
  size_t perches = 0;
  for (auto _ : state) perches = sample_perch_points(world, m.wood->aabb()).size();
  state.counters["perches"] = static_cast<double>(perches);
}
BENCHMARK(BM_TreePerchSampling)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_TreeSceneLoad(benchmark::State& state) {
  LogCapture quiet;
  const std::string path = app_path("world/trees/tree_1.glb");
  size_t markers = 0;
  for (auto _ : state) markers = load_tree_scene(path).markers.size();
  state.counters["markers"] = static_cast<double>(markers);
}
BENCHMARK(BM_TreeSceneLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace flink
