#include "net/game_server.h"

#include "core/log.h"
#include "core/match_config_ranges.h"
#include "core/platform.h"
#include "engine/scene_tree.h"
#include "net/enet_transport.h"
#include "sim/bird.h"
#include "sim/bot_brain.h"
#include "sim/match_director.h"
#include "world/bug_manager.h"

#include <algorithm>
#include <cmath>

namespace flink {

nlohmann::ordered_json PeerIdentity::to_dict() const {
  return nlohmann::ordered_json{{"user_id", user_id}, {"name", name}};
}

GameServer::GameServer() : Node("GameServer"), _life(std::make_shared<GameServer*>(this)) {}

GameServer::~GameServer() {
  *_life = nullptr;
  stop();
}

uint64_t GameServer::_now_ms() const { return clock_ms ? clock_ms() : ticks_msec(); }

NetError GameServer::start(int port, std::unique_ptr<Node> world) {
  if (world) {
    _world = add_child(std::move(world));
    _bugs = add(std::make_unique<BugManager>(config));
  }
  auto d = std::make_unique<MatchDirector>();
  d->set_name("MatchDirector");
  d->config = config;
  d->enabled = match_enabled;
  director = add(std::move(d));
  director->state_changed.connect([this](MatchDirector::State s) {
    // What departed players gathered counts only in the match they left.
    if (s != MatchDirector::State::LIVE) _departed_stats.clear();
    _broadcast_match_state();
  });
  director->ended.connect([this](const std::vector<ResultRow>& rows) { _on_match_ended(rows); });

  _transport = make_transport ? make_transport() : std::make_unique<ENetTransport>();
  _seats = std::clamp(config->max_players, 1, MAX_SEATS);
  config->max_players = _seats;
  _transport->peers_per_address = peers_per_address;
  const NetError err = _transport->start_server(port, _seats + CONNECTION_MARGIN);
  if (err != NetError::OK) {
    _transport.reset();
    return err;
  }
  _port = port;
  if (auto* enet = dynamic_cast<ENetTransport*>(_transport.get())) _port = enet->local_port();
  _transport->peer_joined = [this](int id) { _on_peer_joined(id); };
  _transport->peer_left = [this](int id) { _on_peer_left(id); };
  _transport->packet_received = [this](int id, Channel c, const std::vector<uint8_t>& d) { _on_packet(id, c, d); };

  if (SceneTree* t = tree()) {
    std::weak_ptr<GameServer*> life = _life;
    // Between ticks the loop waits on the socket: ENet acknowledges at once, nothing spins.
    // An empty yard does not tick at all: it sleeps until someone knocks.
    t->idle_wait = [life](double seconds) {
      auto p = life.lock();
      GameServer* s = p ? *p : nullptr;
      if (!s || !s->_transport) return false;
      if (!s->idle()) {
        s->_transport->wait(seconds * 1000.0);
        return false;
      }
      s->_transport->wait_for_event(IDLE_WAIT_S * 1000.0);
      s->_transport->poll();  // a knock is heard now; the yard ticks again from the next frame
      return s->_transport && s->idle();
    };
    t->call_deferred([life] {
      if (auto p = life.lock(); p && *p) (*p)->_after_world_ready();
    });
  } else {
    _after_world_ready();
  }
  log_line(strfmt("[server] listening on udp/%d (tick 60 Hz, snapshots %d Hz)", _port, static_cast<int>(SNAPSHOT_HZ)));
  return NetError::OK;
}

void GameServer::_after_world_ready() {
  if (!tree()) return;
  _ready = true;
  if (_world) {
    _world_hash = NetProtocol::world_perch_hash(*tree());
    const int seats = static_cast<int>(tree()->get_nodes_in_group("fountain").size());
    if (seats < config->max_players) {
      log_warning(strfmt("fountain has %d perches for %d max players — add rings", seats, config->max_players));
      log_line(strfmt("[server] WARNING: %d fountain perches < %d max players", seats, config->max_players));
    }
  }
  for (int i = 0; i < bot_count; ++i) _spawn_bot(BOT_ID_BASE + i);
}

void GameServer::stop() {
  if (!_transport) return;
  _transport->close();
  _transport.reset();
  if (!_stopped)
    log_line(strfmt("[server] stopped at tick %u with %zu players and %d bots", tick, peer_identity.size(), bots()));
  _stopped = true;
}

void GameServer::_physics_process(double dt) {
  if (!_transport) return;
  _transport->poll();
  if (!_transport) return;  // a handler may have stopped the server
  if (shutting_down()) {
    // Only the goodbyes are left to deliver.
    if (_connected.empty() || _now_ms() >= _close_by_ms) stop();
    return;
  }
  ++tick;
  for (size_t i = 0; i < _slots.size(); ++i) _step_bird(_slots[i], dt);
  _record_poses();
  // Accumulated tick time, with a little slack so that float sums of 1/60 do not slip a tick.
  _snapshot_acc += dt;
  if (_snapshot_acc + 1e-9 >= 1.0 / SNAPSHOT_HZ) {
    _snapshot_acc = 0.0;
    _broadcast_snapshot();
  }
  _match_acc += dt;
  if (_match_acc + 1e-9 >= MATCH_HEARTBEAT_S) {
    _match_acc = 0.0;
    _broadcast_match_state();
  }
  if (!_pending.empty()) _expire_pending_hellos();
  if (!_deadline_ms.empty()) _drop_late_connections();
}

void GameServer::_step_bird(Slot& slot, double dt) {
  const bool live = !director || director->inputs_live();
  if (slot.human) {
    // A player's bird takes the frames its client sent: none while the next is late (it holds
    // still, and its course stays the client's), several to catch up. Outside play they are
    // still taken, as neutral frames, so that what a snapshot acknowledges was applied.
    InputQueue& q = slot.human->queue;
    const uint64_t waits = q.waits(), stand_ins = q.stand_ins();
    InputQueue::Applied& taken = _taken;
    q.take(tick, taken);
    _counters.input_waits += q.waits() - waits;
    _counters.input_repeats += q.stand_ins() - stand_ins;
    for (int i = 0; i < taken.count; ++i) {
      BirdInputFrame& f = taken.frames[static_cast<size_t>(i)];
      slot.human->render_tick = taken.render_ticks[static_cast<size_t>(i)];
      slot.human->held_ticks = taken.held_ticks[static_cast<size_t>(i)];
      if (!live) f = BirdInputFrame{};
      slot.edges.apply(f);
      slot.bird->apply_input(f, dt);
    }
    return;
  }
  BirdInputFrame frame;  // neutral
  if (live && slot.brain) frame = slot.brain->think(*slot.bird, dt);
  slot.edges.apply(frame);
  slot.bird->apply_input(frame, dt);
}

bool GameServer::idle() const {
  // Before the world is ready its bots are not there yet: a newcomer must find them.
  return _ready && _transport && _slots.empty() && _connected.empty() && _pending.empty() && _refused.empty() &&
         _deadline_ms.empty() && !shutting_down();
}

int GameServer::bots() const {
  return static_cast<int>(std::count_if(_slots.begin(), _slots.end(), [](const Slot& s) { return s.brain != nullptr; }));
}

std::vector<std::pair<int, Bird*>> GameServer::birds() const {
  std::vector<std::pair<int, Bird*>> out;
  out.reserve(_slots.size());
  for (const Slot& s : _slots) out.push_back({s.id, s.bird});
  return out;
}

GameServer::Slot* GameServer::_slot(int id) {
  for (Slot& s : _slots)
    if (s.id == id) return &s;
  return nullptr;
}

const GameServer::Slot* GameServer::_slot(int id) const {
  for (const Slot& s : _slots)
    if (s.id == id) return &s;
  return nullptr;
}

Bird* GameServer::bird(int id) const {
  const Slot* s = _slot(id);
  return s ? s->bird : nullptr;
}

const InputQueue* GameServer::input_queue(int peer_id) const {
  const Slot* s = _slot(peer_id);
  return s && s->human ? &s->human->queue : nullptr;
}

uint32_t GameServer::render_tick_of(int peer_id) const {
  const Slot* s = _slot(peer_id);
  return s && s->human ? s->human->render_tick : 0;
}

Vec3 GameServer::spawn_ring_point(size_t present) { return flink::spawn_ring_point(present); }

std::vector<PeerIdentity> GameServer::roster() const {
  std::vector<PeerIdentity> out;
  out.reserve(peer_identity.size());
  for (const auto& [id, identity] : peer_identity) out.push_back(identity);
  return out;
}

}  // namespace flink
