// What the server tells its clients: the birds every second tick, the bugs after them, the
// match state on every change and every second; and what it hears: their input frames.
#include "core/log.h"
#include "core/platform.h"
#include "net/game_server.h"
#include "sim/bird.h"
#include "sim/match_director.h"
#include "world/bug_manager.h"

#include <algorithm>

namespace flink {

namespace {

// The grab fields are written after fill_snapshot_state(), so they stand whatever that call puts
// in them. A bird holding nobody carries NO_GRAB as its target.
SnapshotState snapshot_state_of(int id, const Bird& b) {
  SnapshotState s;
  s.id = id;
  b.fill_snapshot_state(s);
  const Bird* held = b.grabbing.get();
  s.grabbing = held != nullptr;
  s.grabbed = b.grabbed_by.get() != nullptr;
  s.grab_target = held ? held->net_id : NetProtocol::NO_GRAB;
  return s;
}

}  // namespace

void GameServer::_on_input(int peer_id, const std::vector<uint8_t>& data) {
  Slot* slot = _slot(peer_id);
  if (!slot || !slot->human) return;  // no bird: not ours to hear
  InputMessage msg = NetProtocol::decode_input(data);
  // A client cannot have been shown a tick the server has not reached: at tick 500, a claimed
  // render_tick of 507 becomes 500.
  msg.render_tick = std::min(msg.render_tick, tick);
  InputQueue& q = slot->human->queue;
  // skipped() is a running total of this queue, so only its growth is added: from 7 to 9 adds 2 to
  // the server's counter.
  const uint64_t skipped = q.skipped();
  q.receive(msg, tick + 1);  // heard in the poll of the tick about to run
  _counters.input_skips += q.skipped() - skipped;
}

void GameServer::_send(int peer_id, Channel channel, std::span<const uint8_t> data) {
  ++_counters.datagrams_out;
  _counters.bytes_out += data.size();
  _transport->send(peer_id, channel, data);
}

void GameServer::_record_poses() {
  _history.begin(tick);
  for (const Slot& s : _slots)
    _history.add(s.id, BirdPose{s.bird->position(), s.bird->basis(), s.bird->head_yaw, s.bird->head_pitch});
}

void GameServer::_broadcast_snapshot() {
  if (!_transport) return;
  // Clearing keeps the vector's storage, so a steady number of birds needs no new allocation here.
  _states.clear();
  for (const Slot& s : _slots) _states.push_back(snapshot_state_of(s.id, *s.bird));
  Bytes bugs;
  if (_bugs) {
    const std::vector<BugState> live = _bugs->bug_states();
    std::vector<BugRecord> records;
    records.reserve(live.size());
    for (const BugState& b : live) records.push_back({b.id, b.pos});
    bugs = NetProtocol::encode_bugs(records);
  }
  // The birds are the same for every recipient, so they are encoded once, with 0 in place of the
  // acknowledged tick. The loop then writes each human's own ack_tick() into this shared buffer.
  // The patch must come before the send: until then the header still holds the previous
  // recipient's acknowledgement.
  _snapshot_bytes = NetProtocol::encode_snapshot(tick, 0, _states);
  for (const Slot& s : _slots) {
    if (!s.human) continue;
    NetProtocol::patch_snapshot_header(_snapshot_bytes, tick, s.human->queue.ack_tick());
    _send(s.id, Channel::SNAPSHOT, _snapshot_bytes);
    ++_counters.snapshots_sent;
    // The bugs travel as a datagram of their own: it counts in datagrams_out and bytes_out, but
    // not in snapshots_sent.
    if (_bugs) _send(s.id, Channel::SNAPSHOT, bugs);
  }
}

Bytes GameServer::_match_packet() const {
  if (!director || !director->enabled)
    return NetProtocol::encode_match(NetProtocol::MATCH_SANDBOX, 0.0, nlohmann::ordered_json::array());
  // The results go out only in the ENDED state; in the others the packet carries an empty array.
  const bool ended = director->state == MatchDirector::State::ENDED;
  return NetProtocol::encode_match(static_cast<int>(director->state), director->time_left,
                                   ended ? results_to_dict(director->results) : nlohmann::ordered_json::array());
}

void GameServer::_broadcast_match_state() {
  if (!_transport) return;
  const Bytes packet = _match_packet();
  for (const Slot& s : _slots)
    if (s.human) _send(s.id, Channel::EVENT, packet);
}

void GameServer::_on_match_ended(const std::vector<ResultRow>& rows) {
  ++_counters.matches_ended;
  nlohmann::ordered_json players = nlohmann::ordered_json::array();
  for (const ResultRow& row : rows) {
    // A row without an identity, such as a bot's, keeps the name from the results and gets an
    // empty user_id. FleetAgent::_report() relies on that: it sends the report only if some row
    // has a user_id.
    auto it = std::find_if(peer_identity.begin(), peer_identity.end(), [&](const auto& e) { return e.first == row.id; });
    nlohmann::ordered_json p;
    p["user_id"] = it != peer_identity.end() ? it->second.user_id : "";
    p["name"] = it != peer_identity.end() ? it->second.name : row.name;
    p["score"] = row.score;
    p["stats"] = row.stats;
    p["bot"] = row.id >= BOT_ID_BASE;
    players.push_back(std::move(p));
  }
  nlohmann::ordered_json report;
  report["match"] = director ? director->match_number : 0;
  report["duration_s"] = director ? director->elapsed : 0.0;
  report["ended_at"] = utc_datetime_text();
  report["config"] = director ? director->weights_dict() : weights_dict(*config);
  report["players"] = std::move(players);
  match_ended.emit(report);
}

}  // namespace flink
