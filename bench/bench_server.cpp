// The game server's tick as the yard fills: N birds, half of them bots and half players on
// real ENet peers over loopback that send an INPUT every tick. Only the server's tick is
// timed (the transport's poll and sends included); the peers' own work is not. Reported: µs
// per tick, µs per bird, and what one client receives on the snapshot channel per second.
// Aim: a full 16-bird yard under 60 µs per tick.
#include "core/log.h"
#include "engine/scene_tree.h"
#include "net/enet_transport.h"
#include "net/game_server.h"
#include "net/net_protocol.h"
#include "world/backyard.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace flink {
namespace {

struct LoopbackPeer {
  std::unique_ptr<ENetTransport> t = std::make_unique<ENetTransport>();
  bool welcomed = false;
  uint32_t tick = 0;
  size_t snapshot_bytes = 0;
  std::vector<BirdInputFrame> frames{6};
};

void BM_ServerTick(benchmark::State& state) {
  const int birds = static_cast<int>(state.range(0));
  // The second argument, when given, is the number of players (the rest are bots).
  const int humans = state.range(1) >= 0 ? static_cast<int>(state.range(1)) : birds - birds / 2;
  LogCapture quiet;
  SceneTree tree;
  auto* server = tree.root()->add(std::make_unique<GameServer>());
  server->match_enabled = false;  // sandbox: every pilot is live all the time
  server->config->max_players = std::max(birds, 16);
  server->bot_count = birds - humans;
  if (server->start(0, std::make_unique<Backyard>()) != NetError::OK) {
    state.SkipWithError("server did not start");
    return;
  }
  tree.frame(0.0);
  const int port = server->bound_port();

  std::vector<LoopbackPeer> peers(static_cast<size_t>(humans));
  for (LoopbackPeer& p : peers) {
    LoopbackPeer* self = &p;
    p.t->connected = [self] { self->t->send(0, Channel::EVENT, NetProtocol::encode_hello("bench")); };
    p.t->packet_received = [self](int, Channel c, const Bytes& d) {
      if (NetProtocol::peek_type(d) == NetProtocol::WELCOME) {
        self->welcomed = true;
        self->tick = NetProtocol::decode_welcome(d).tick;
      }
      if (c == Channel::SNAPSHOT) self->snapshot_bytes += d.size();
    };
    p.t->connect_to_server("127.0.0.1", port);
  }
  // Everyone admitted before timing starts.
  for (int i = 0; i < 2000; ++i) {
    tree.step();
    bool all = true;
    for (LoopbackPeer& p : peers) {
      p.t->poll();
      all = all && p.welcomed;
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  double t = 0.0;
  uint64_t ticks = 0;
  for (LoopbackPeer& p : peers) p.snapshot_bytes = 0;
  for (auto _ : state) {
    for (LoopbackPeer& p : peers) {
      ++p.tick;
      const double a = p.tick / 60.0;
      // Off the fountain seat, then loops around the yard.
      for (BirdInputFrame& f : p.frames) {
        f.right = Vec2(0.4 * std::sin(a), 0.7);
        f.left = Vec2(0.35 * std::cos(a * 0.7), 0.5 * std::sin(a * 0.9) + (a < 1.0 ? 0.8 : 0.0));
      }
      p.t->send(0, Channel::INPUT, NetProtocol::encode_input(p.tick, p.frames, server->tick));
      p.t->poll();
    }
    const auto t0 = std::chrono::steady_clock::now();
    tree.step();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    t += dt;
    ++ticks;
  }
  for (LoopbackPeer& p : peers) p.t->poll();
  state.counters["us_per_tick"] = t / std::max<uint64_t>(ticks, 1) * 1e6;
  state.counters["us_per_bird"] = t / std::max<uint64_t>(ticks, 1) * 1e6 / std::max(birds, 1);
  state.counters["snapshot_Bps_per_client"] =
      peers.empty() ? 0.0 : static_cast<double>(peers[0].snapshot_bytes) / (static_cast<double>(ticks) / 60.0);
  state.counters["players"] = static_cast<double>(server->peer_identity.size());
}
BENCHMARK(BM_ServerTick)
    ->Args({0, 0})->Args({1, -1})->Args({4, -1})->Args({8, -1})->Args({16, -1})->Args({32, -1})
    ->Args({16, 0})->Args({16, 16})
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
}  // namespace flink
