// The client's own bird against the server's word: every snapshot compares the prediction of
// the acknowledged tick with what the server says, and when they part, restores the server's
// state and replays the frames the server has not yet seen.
#include "core/log.h"
#include "net/game_client.h"
#include "sim/bird.h"

#include <cmath>

namespace flink {

void GameClient::_on_snapshot(const SnapshotMessage& s) {
  _latest_server_tick = std::max(_latest_server_tick, s.tick);
  ++_stats.snapshots;
  _since_snapshot = 0.0;
  const SnapshotState* own = nullptr;
  for (const SnapshotState& st : s.states) {
    if (bird_id >= 0 && st.id == bird_id) {
      own = &st;
      continue;
    }
    _buffer_remote(s.tick, st);
  }
  _resolve_grab_links(s.states);
  // Before WELCOME the own id is unknown: such a snapshot only feeds the puppets.
  if (own && connected) _reconcile(*own, s.ack_input_tick);
  _despawn_stale(s.tick);
}

void GameClient::_reconcile(const SnapshotState& server, uint32_t ack_tick) {
  Bird* bird = _local.get();
  if (!bird) return;
  const MatchConfig& c = *config;
  // Which fields each path takes: the wire table (sim/bird_wire.h).

  if (!_synced) {
    BirdState st = bird->capture_state();
    take_wire<WIRE_SYNC>(st, server, c);
    st.flight.reset();
    bird->restore_state(st);
    // Whether the bath has begun decides whether its hold starts again next tick: the
    // server's bird on a seat has been bathing since it sat down.
    bird->bathing = bird->on_fountain_perch();
    bird->reset_physics_interpolation();
    _predictions.clear();
    _history.clear();
    _synced = true;
    _acked = false;
    return;
  }

  auto found = _predictions.find(ack_tick);
  const bool have = found != _predictions.end();
  const BirdState predicted = have ? found->second : BirdState{};
  // The acknowledged tick's record stays: the next snapshot may acknowledge it again (the
  // server waited for a late frame), and is then compared with it like any other.
  _predictions.erase(_predictions.begin(), _predictions.lower_bound(ack_tick));
  while (!_history.empty() && _history.front().first <= ack_tick) _history.pop_front();

  if (!have && !_acked) {
    // The server has not applied a frame of ours since the sync (its first INPUT is still on
    // the way): its bird is the synced one, ours has only run ahead of it. Nothing to correct.
    return;
  }
  _acked = true;
  if (!have) {
    // Nothing to compare with: take the server's word for where it matters and go on.
    const Vec3 before = bird->position();
    bird->correct_to(server.pos);
    _stats.add_correction(glm::length(bird->position() - before));
    BirdState st = bird->capture_state();
    take_wire<WIRE_UNPREDICTED>(st, server, c);
    st.flight.reset();
    bird->restore_state(st);
    return;
  }

  if (!_respawned) _stats.add_error(predicted.pos, predicted.vel, server.pos);
  _respawned = false;
  const double position_error = glm::length(server.pos - predicted.pos);
  const double resource_error =
      std::abs(server.energy01 * c.energy_max - predicted.energy) + std::abs(server.aura01 * c.aura_max - predicted.aura);
  if (position_error < REPLAY_EPSILON && resource_error < REPLAY_RESOURCE_EPSILON) {
    // The prediction stands; only the discrete states the server decides are taken.
    bird->take_snapshot_state<WIRE_AGREED>(server);
    return;
  }
  _replay(server, predicted, ack_tick);
}

void GameClient::_replay(const SnapshotState& server, const BirdState& predicted, uint32_t ack_tick) {
  Bird* bird = _local.get();
  ++_stats.replays;
  const Vec3 before = bird->position();
  const MatchConfig& c = *config;

  BirdState st = predicted;  // what only the client knows comes from the prediction record
  take_wire<WIRE_REPLAY>(st, server, c);
  st.grabbing = bird->grabbing;
  st.grabbed_by = bird->grabbed_by;
  bird->restore_state(st);
  // A prediction that sat or left where the server's bird did not has the wrong bath: a bird
  // found on a seat without one would start its hold over, one left on it would keep bathing.
  if (predicted.perched != server.perched) bird->bathing = bird->on_fountain_perch();
  _predictions[ack_tick] = bird->capture_state();  // a repeat of this tick now agrees

  constexpr double REPLAY_DT = 1.0 / 60.0;
  for (auto& [tick, frame] : _history) {
    BirdInputFrame f = frame;  // replayed as recorded: edges are not derived again
    bird->apply_input(f, REPLAY_DT);
    _predictions[tick] = bird->capture_state();
  }
  _stats.add_correction(glm::length(bird->position() - before));
  bird->hide_correction(bird->position() - before);
}

}  // namespace flink
