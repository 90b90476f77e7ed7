// The cost of one bird tick in the real backyard: flying (flight step, sub-stepped sweeps,
// feeders, fountain, drain), flying with a grip held (the perch search every tick), and
// sitting on a fountain seat (perched turn, bathing).
#include "core/log.h"
#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "world/backyard.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace flink {
namespace {

constexpr double DT = 1.0 / 60.0;

struct Yard {
  LogCapture quiet;
  SceneTree tree;
  std::shared_ptr<MatchConfig> cfg = std::make_shared<MatchConfig>();
  Bird* bird = nullptr;

  Yard() {
    tree.root()->add(std::make_unique<Backyard>());
    bird = tree.root()->emplace_child<Bird>(cfg);
    // A few rivals for the occupancy and contest checks to visit.
    for (int i = 0; i < 5; ++i) tree.root()->emplace_child<Bird>(cfg)->spawn_perched_at_fountain();
  }
};

// Circling the fountain at 3 m, 4 m out: level flight with a steady turn, beak held (the
// feeder checks run), never near the landing lock.
void fly(benchmark::State& state, bool grip) {
  Yard y;
  Bird& b = *y.bird;
  b.set_transform(Transform(basis_from_yaw(0.0), Vec3(4.0, 3.0, 0.0)));
  const BirdState start = b.capture_state();
  BirdInputFrame f;
  f.left = Vec2(-0.54, 0.0);
  f.right = Vec2(0.0, 1.0);
  f.attack = true;
  f.grab_left = grip;
  f.grab = grip;
  int n = 0;
  for (auto _ : state) {
    BirdInputFrame frame = f;
    b.apply_input(frame, DT);
    b.energy = y.cfg->energy_max;
    if (++n == 600 || b.perched || b.landing) {
      b.restore_state(start);
      n = 0;
    }
  }
  state.counters["perched"] = b.perched;
}

void BM_BirdTickFlying(benchmark::State& state) { fly(state, false); }
BENCHMARK(BM_BirdTickFlying);

void BM_BirdTickFlyingGripHeld(benchmark::State& state) { fly(state, true); }
BENCHMARK(BM_BirdTickFlyingGripHeld);

void BM_BirdTickBathing(benchmark::State& state) {
  Yard y;
  Bird& b = *y.bird;
  b.spawn_perched_at_fountain();
  BirdInputFrame f;
  f.left = Vec2(0.3, 0.0);
  for (auto _ : state) {
    BirdInputFrame frame = f;
    b.apply_input(frame, DT);
  }
  state.counters["perched"] = b.perched;
}
BENCHMARK(BM_BirdTickBathing);

}  // namespace
}  // namespace flink
