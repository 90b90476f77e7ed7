// Wire protocol cost: a 16-bird snapshot (sent every second tick to every client) and an
// INPUT of six frames (sent every tick by every client).
#include "net/net_protocol.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace flink {
namespace {

// Builds varied but fixed input, so each run encodes the same birds. Ids are 1 to 8 and then 108
// to 115, and the flags follow different strides, so the birds carry differing combinations of
// them.
std::vector<SnapshotState> sixteen_birds() {
  std::vector<SnapshotState> birds(16);
  for (int i = 0; i < 16; ++i) {
    SnapshotState& s = birds[i];
    s.id = i < 8 ? i + 1 : 100 + i;
    s.pos = {i * 0.7 - 5.0, 1.5 + i * 0.1, 3.0 - i * 0.4};
    s.quat = glm::angleAxis(i * 0.37, glm::normalize(Vec3(0.2, 1.0, 0.1)));
    s.vel = {i * 0.5, -1.25, 2.0};
    s.perched = i % 3 == 0;
    s.acro = i % 2 == 0;
    s.chirping = i % 5 == 0;
    s.energy01 = 0.8;
    s.aura01 = 0.35;
    s.head_yaw = 0.3 - i * 0.05;
    s.head_pitch = -0.1;
  }
  return birds;
}

// Left x climbs from -0.5 to 0.75 over the six frames. Only the last frame attacks and has its
// perch point set here.
std::vector<BirdInputFrame> six_frames() {
  std::vector<BirdInputFrame> frames(6);
  for (int i = 0; i < 6; ++i) {
    frames[i].left = {0.25 * i - 0.5, 0.4};
    frames[i].right = {-0.3, 0.9};
    frames[i].attack = i == 5;
    frames[i].head_yaw = 0.2 * i;
    frames[i].head_pitch = -0.15;
  }
  frames[5].perch_point = {1.0, 2.5, -3.0};
  return frames;
}

void BM_SnapshotEncode16(benchmark::State& state) {
  const std::vector<SnapshotState> birds = sixteen_birds();
  uint32_t tick = 0;
  for (auto _ : state) {
    ++tick;
    Bytes msg = NetProtocol::encode_snapshot(tick, tick - 3, birds);
    benchmark::DoNotOptimize(msg.data());
  }
  // Counts 634 bytes per message: 10 plus 39 for each of 16 birds. The figure is written out
  // because the message itself is gone once the loop ends.
  state.SetBytesProcessed(state.iterations() * (10 + 39 * 16));
}
BENCHMARK(BM_SnapshotEncode16);

void BM_SnapshotDecode16(benchmark::State& state) {
  const Bytes msg = NetProtocol::encode_snapshot(1000, 997, sixteen_birds());
  for (auto _ : state) {
    SnapshotMessage m = NetProtocol::decode_snapshot(msg);
    benchmark::DoNotOptimize(m.states.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_SnapshotDecode16);

void BM_InputEncode6(benchmark::State& state) {
  const std::vector<BirdInputFrame> frames = six_frames();
  uint32_t tick = 0;
  for (auto _ : state) {
    ++tick;
    // Widened before the subtraction so that early ticks go negative: tick 1 gives -5, where
    // uint32_t arithmetic would wrap to a huge number.
    Bytes msg = NetProtocol::encode_input(tick, frames, int64_t{tick} - 6);
    benchmark::DoNotOptimize(msg.data());
  }
}
BENCHMARK(BM_InputEncode6);

void BM_InputDecode6(benchmark::State& state) {
  // Encoded once before the loop, so the timing covers decoding alone.
  const Bytes msg = NetProtocol::encode_input(500, six_frames(), 494);
  for (auto _ : state) {
    InputMessage m = NetProtocol::decode_input(msg);
    benchmark::DoNotOptimize(m.frames.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(msg.size()));
}
BENCHMARK(BM_InputDecode6);

}  // namespace
}  // namespace flink
