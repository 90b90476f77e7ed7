// One flight step per iteration, as run once per flying bird per tick and per replayed frame.
#include "sim/flight_model.h"

#include <benchmark/benchmark.h>

namespace flink {
namespace {

void run_steps(benchmark::State& state, FlightModel::Mode mode, const BirdInputFrame& frame) {
  const MatchConfig cfg;
  Transform body(basis_from_yaw(0.3), Vec3(1.0, 5.0, -2.0));
  Vec3 velocity(0.5, 0.0, -1.0);
  for (auto _ : state) {
    FlightModel::step(body, velocity, frame, cfg, mode, 1.0 / 60.0);
    body.origin = Vec3(1.0, 5.0, -2.0);  // stay in open air
    benchmark::DoNotOptimize(body);
    benchmark::DoNotOptimize(velocity);
  }
}

void BM_FlightHoverStep(benchmark::State& state) {
  BirdInputFrame f;
  f.left = Vec2(0.4, 0.2);
  f.right = Vec2(-0.3, 0.9);
  run_steps(state, FlightModel::Mode::HOVER, f);
}
BENCHMARK(BM_FlightHoverStep);

void BM_FlightAcroStep(benchmark::State& state) {
  BirdInputFrame f;
  f.left = Vec2(0.4, 0.1);
  f.right = Vec2(-0.3, 0.6);
  run_steps(state, FlightModel::Mode::ACRO, f);
}
BENCHMARK(BM_FlightAcroStep);

}  // namespace
}  // namespace flink
