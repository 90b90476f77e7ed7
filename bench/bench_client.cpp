// The game client's cost: one predicted tick (gather, apply, record, send, puppets), and the
// tick that takes a snapshot disagreeing with 120 unacknowledged frames and replays them all
// (the worst case). Over the transport double, so no network time is counted.
#include "net/client_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace flink {
namespace {

using namespace testing_net;

struct FlyingClient : ClientRig {
  FlyingClient() {
    join(1, 1000);
    tick();
    snapshot(1002, 1001, {own_state()});
    tick();
    // Circling well away from the fountain (the only thing in this world besides the floor).
    bird->set_position(Vec3(12.0, 3.0, 12.0));
    snapshot(1003, 1002, {own_state()});
    pilot.right = Vec2(0.0, 0.7);
    pilot.left = Vec2(0.6, 0.0);
    // A few puppets to blend, as in a small yard.
    std::vector<SnapshotState> others;
    for (int i = 0; i < 6; ++i) others.push_back(state_at(100 + i, Vec3(i - 3.0, 2.0, -2.0)));
    for (uint32_t t = 1004; t < 1040; t += 2) snapshot(t, 0, others);
    tick(20);
  }
};

void BM_ClientPredictedTick(benchmark::State& state) {
  FlyingClient rig;
  const BirdState flying = rig.bird->capture_state();
  int n = 0;
  for (auto _ : state) {
    if (++n % 120 == 0) rig.bird->restore_state(flying);  // keeps it flying, not sitting out of reach
    rig.tick();
  }
  state.counters["speed_mps"] = glm::length(rig.bird->velocity());
}
BENCHMARK(BM_ClientPredictedTick)->Unit(benchmark::kMicrosecond);

void BM_ClientReplay120(benchmark::State& state) {
  FlyingClient rig;
  const BirdState flying = rig.bird->capture_state();
  for (auto _ : state) {
    // From the same flying start each time, 120 frames go unacknowledged, then the server
    // disagrees with the oldest.
    rig.bird->restore_state(flying);
    rig.tick(GameClient::INPUT_HISTORY_MAX);
    const uint32_t oldest = rig.client->client_tick() - GameClient::INPUT_HISTORY_MAX + 1;
    SnapshotState s = rig.own_state();
    s.pos += Vec3(0.5, 0.0, 0.0);
    rig.snapshot(5000, oldest, {s});
    const auto t0 = std::chrono::steady_clock::now();
    rig.tick();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["replays"] = static_cast<double>(rig.client->stats().replays);
  state.counters["speed_mps"] = glm::length(rig.bird->velocity());
}
BENCHMARK(BM_ClientReplay120)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flink
