// The CPU time to build one rendered frame (and the renderer's own share of it, prepare_ms) and
// the draw calls it costs, for the renderer's
// test scene and for the backyard, at 1280 x 720 off-screen. The GPU's own work (llvmpipe
// here) is finished, and the tree stepped, outside the timed part. Skips itself when no GL context can be made.
#include "core/log.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "render/game_window.h"
#include "render/renderer.h"
#include "test_scene.h"
#include "world/backyard.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>

namespace flink {
namespace {

constexpr int W = 1280, H = 720;

void run_frames(benchmark::State& state, SceneTree& tree) {
  LogCapture quiet;
  if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  std::unique_ptr<GameWindow> window = GameWindow::open_hidden(W, H);
  if (!window) {
    state.SkipWithError("no GL context");
    return;
  }
  Renderer renderer;
  if (!renderer.ok()) {
    state.SkipWithError("renderer shaders failed");
    return;
  }
  renderer.set_offscreen(true, 4);
  // Warm up: programs, uploads and static batches settle in the first frames.
  for (int i = 0; i < 10; ++i) {
    tree.step();
    renderer.render(tree, W, H);
  }
  glFinish();
  double prepare = 0.0;
  for (auto _ : state) {
    renderer.render(tree, W, H);
    prepare += renderer.stats().prepare_ms;
    state.PauseTiming();
    glFinish();
    tree.step();
    state.ResumeTiming();
  }
  const RenderStats& s = renderer.stats();
  state.counters["draw_calls"] = s.draw_calls;
  state.counters["shadow_draws"] = s.shadow_draws;
  state.counters["batched_pieces"] = s.batched_pieces;
  // The renderer's own share: walking the tree, batching and sorting (the rest is the driver).
  state.counters["prepare_ms"] = state.iterations() ? prepare / static_cast<double>(state.iterations()) : 0.0;
}

void BM_RenderFrameTestScene(benchmark::State& state) {
  SceneTree tree;
  tree.root()->add(make_render_test_scene());
  run_frames(state, tree);
}
BENCHMARK(BM_RenderFrameTestScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFrameBackyard(benchmark::State& state) {
  LogCapture quiet;
  SceneTree tree;
  tree.root()->add(std::make_unique<Backyard>());
  auto* cam = tree.root()->emplace_child<Camera3D>("Cam");
  cam->current = true;
  cam->set_transform(Transform(basis_looking(Vec3(0, 1.8, 2) - Vec3(-3, 5.5, -16)), Vec3(-3, 5.5, -16)));
  run_frames(state, tree);
}
BENCHMARK(BM_RenderFrameBackyard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace flink
