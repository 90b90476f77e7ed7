// One game server fed random datagram sequences from several peers (connects, hellos with
// any version, name and token, inputs, raw bytes, departures, the fleet agent's controls).
// Properties: nothing crashes, every bird stays finite, per-peer state stays bounded, the
// roster matches the human birds, and no tick stalls.
#include "fuzz_check.h"
#include "net/server_fixture.h"
#include "world/bug_manager.h"

#include <ctime>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace flink;
using namespace flink::testing_net;

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  Bytes bytes(size_t n) {
    n = std::min(n, size - at);
    Bytes b(data + at, data + at + n);
    at += n;
    return b;
  }
};

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::unique_ptr<ServerRig> make_rig() {
  static SceneTree tree;
  auto rig = std::make_unique<ServerRig>(&tree);
  rig->server->match_secret = "";
  rig->server->bot_count = 2;
  rig->server->config->max_players = 6;
  rig->server->config->match_countdown_s = 0.2;
  rig->server->config->end_on_timer_minutes = 0.02;
  rig->server->config->match_results_s = 0.2;
  rig->server->admission_unknown.connect([] {});
  rig->start(false);  // no world: a fresh server per input stays cheap
  return rig;
}

void check(ServerRig& rig) {
  GameServer& s = *rig.server;
  size_t humans = 0;
  for (const auto& [id, bird] : s.birds()) {
    FUZZ_CHECK(bird != nullptr);
    const Vec3 p = bird->position();
    FUZZ_CHECK(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    if (id < GameServer::BOT_ID_BASE) {
      ++humans;
      const InputQueue* q = s.input_queue(id);
      FUZZ_CHECK(q != nullptr);
      FUZZ_CHECK(q->queued() <= NetProtocol::MAX_COUNT + InputQueue::RESYNC_BACKLOG);
      FUZZ_CHECK(s.render_tick_of(id) <= s.tick);
    }
  }
  FUZZ_CHECK(humans == s.peer_identity.size());
  // Lowering max_players sends nobody away, so the bound is the largest value it had here.
  FUZZ_CHECK(humans <= 9);
  FUZZ_CHECK(s.birds().size() - humans <= static_cast<size_t>(GameServer::MAX_LOBBY_BOTS));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<ServerRig> rig = make_rig();
  Reader in{data, size};
  std::string secret;
  while (in.more()) {
    const uint8_t op = in.byte();
    const int peer = 1 + in.byte() % 5;
    switch (op % 10) {
      case 0: rig->connect(peer); break;
      case 1: rig->disconnect(peer); break;
      case 2: {
        const Bytes raw = in.bytes(in.byte() % 40);
        const std::string name(raw.begin(), raw.end());
        const std::string token = in.byte() % 2 ? token_for("lobby", std::to_string(in.byte() % 3)) : name;
        rig->send(peer, hello_bytes(name, token, in.byte() % 4 ? 11 : in.byte()));
        break;
      }
      case 3: {
        std::vector<BirdInputFrame> frames(in.byte() % 8);
        for (BirdInputFrame& f : frames) {
          const uint8_t b = in.byte();
          f.left = Vec2((b & 3) - 1.0, ((b >> 2) & 3) - 1.0);
          f.attack = b & 16;
          f.grab_left = f.grab_right = b & 32;
          f.chirp_held = b & 64;
          if (b & 128) f.perch_point = Vec3(in.byte() - 128.0, in.byte() / 10.0, in.byte() - 128.0);
        }
        const uint32_t newest = in.byte() % 2 ? rig->server->tick + in.byte() : in.u32();
        rig->input(peer, newest, frames, static_cast<int64_t>(in.u32()) - 1000);
        break;
      }
      case 4: rig->send(peer, in.bytes(in.byte()), static_cast<Channel>(in.byte() % 3)); break;
      case 5: {
        const int n = 1 + in.byte() % 16;
        for (int i = 0; i < n; ++i) {
          // This thread's CPU time, not the wall clock: a busy machine delays a tick without
          // the tick doing any more work, and a stall is more work.
          const double t0 = thread_cpu_ms();
          rig->tick();
          FUZZ_CHECK(thread_cpu_ms() - t0 < 250.0);  // a stall, not a speed target
          check(*rig);
        }
        break;
      }
      case 6: rig->server->apply_lobby_config({{"bots", static_cast<int>(in.byte()) - 100}, {"max_players", in.byte() % 10}}); break;
      case 7: rig->server->kick_all(); break;
      case 8:
        secret = in.byte() % 2 ? "lobby" : "";
        rig->server->match_secret = secret;
        rig->server->retry_pending_hellos();
        break;
      case 9: rig->now_ms += in.byte() * 100; break;
    }
  }
  rig->tick(2);
  check(*rig);
  return 0;
}
