// The other birds and the bugs as the client shows them: puppets fed from buffered
// snapshots, blended a few ticks in the past, and forgotten when the server stops naming them.
#include "core/log.h"
#include "engine/node3d.h"
#include "net/game_client.h"
#include "sim/bird.h"

#include <algorithm>
#include <cmath>

namespace flink {

namespace {

// The shortest way from angle a to angle b, a fraction t of it.
double blend_angle(double a, double b, double t) { return a + std::remainder(b - a, TAU) * t; }

// Starts from the newer state, so flags switch at once even at t = 0, while the motion fields
// below are overwritten with the blend.
SnapshotState blend(const SnapshotState& older, const SnapshotState& newer, double t) {
  SnapshotState s = newer;  // flags, fractions and times unblended
  s.pos = glm::mix(older.pos, newer.pos, t);
  s.vel = glm::mix(older.vel, newer.vel, t);
  s.quat = glm::slerp(older.quat, newer.quat, t);
  // Yaw wraps, hence blend_angle: from 3.0 to -3.0 rad the remainder is about 0.28, so halfway is
  // 3.14 and the head does not swing back through 0.
  s.head_yaw = blend_angle(older.head_yaw, newer.head_yaw, t);
  s.head_pitch = glm::mix(older.head_pitch, newer.head_pitch, t);
  return s;
}

}  // namespace

GameClient::Remote* GameClient::_find_remote(int id) {
  for (Remote& r : _remotes)
    if (r.id == id) return &r;
  return nullptr;
}

Bird* GameClient::remote(int id) const {
  for (const Remote& r : _remotes)
    if (r.id == id) return r.bird;
  return nullptr;
}

std::vector<int> GameClient::remote_ids() const {
  std::vector<int> ids;
  for (const Remote& r : _remotes) ids.push_back(r.id);
  return ids;
}

const std::deque<std::pair<uint32_t, SnapshotState>>* GameClient::remote_buffer(int id) const {
  for (const Remote& r : _remotes)
    if (r.id == id) return &r.buffer;
  return nullptr;
}

// An unknown id gets its puppet here, placed at the reported position with its interpolation
// reset, so that it does not slide in from where it was created. on_puppet_spawned runs before the
// first state is buffered.
void GameClient::_buffer_remote(uint32_t tick, const SnapshotState& s) {
  Remote* r = _find_remote(s.id);
  if (!r) {
    auto b = std::make_unique<Bird>(config, strfmt("Remote%d", s.id));
    b->net_id = s.id;
    b->remote = true;
    b->set_position(s.pos);
    Bird* bird = add(std::move(b));
    bird->reset_physics_interpolation();
    _remotes.push_back({s.id, bird, {}, tick});
    r = &_remotes.back();
    log_line(strfmt("[client] bird %d appeared", s.id));
    if (on_puppet_spawned) on_puppet_spawned(*bird);
  }
  r->buffer.push_back({tick, s});
  while (r->buffer.size() > REMOTE_BUFFER_MAX) r->buffer.pop_front();
  r->last_seen = tick;
}

// Two passes, because a link joins two birds and either may come first in the list: old links are
// cleared, then both ends are set from grab_target. A bird the server still flags as grabbed keeps
// its grabbed_by, even when its holder is unknown here.
void GameClient::_resolve_grab_links(const std::vector<SnapshotState>& states) {
  auto known = [this](int id) -> Bird* { return id == bird_id ? _local.get() : remote(id); };
  for (const SnapshotState& s : states) {
    Bird* b = known(s.id);
    if (!b) continue;
    b->grabbing.reset();
    b->grab_left = s.grab_left;
    if (!s.grabbed) b->grabbed_by.reset();
  }
  for (const SnapshotState& s : states) {
    if (s.grab_target == NetProtocol::NO_GRAB) continue;
    Bird* holder = known(s.id);
    Bird* held = known(s.grab_target);
    if (!holder || !held || holder == held) continue;
    holder->grabbing = BirdRef(held);
    held->grabbed_by = BirdRef(holder);
  }
}

// Ids are collected first, since remove_remote erases from the list being walked. The signed casts
// matter early on: at a tick below DESPAWN_TICKS the bound is negative and nobody is stale.
void GameClient::_despawn_stale(uint32_t tick) {
  std::vector<int> gone;
  for (const Remote& r : _remotes)
    if (static_cast<int64_t>(r.last_seen) < static_cast<int64_t>(tick) - DESPAWN_TICKS) gone.push_back(r.id);
  for (int id : gone) {
    log_line(strfmt("[client] bird %d left", id));
    remove_remote(id);
  }
}

// The local bird's links to the puppet are cut first, then the list entry goes before the node, so
// that no lookup returns a removed puppet.
void GameClient::remove_remote(int id) {
  auto it = std::find_if(_remotes.begin(), _remotes.end(), [id](const Remote& r) { return r.id == id; });
  if (it == _remotes.end()) return;
  Bird* puppet = it->bird;
  if (Bird* b = _local.get()) {
    if (b->grabbing.refers_to(puppet)) b->grabbing.reset();
    if (b->grabbed_by.refers_to(puppet)) b->grabbed_by.reset();
  }
  _remotes.erase(it);
  remove_child(puppet);
}

// The buffer must not be empty. With ticks 100, 103, 106 and a render tick of 104 the pair is 103
// and 106, t = 1/3. Without a surrounding pair the buffer's two ends are used and the clamp picks
// one: 98 shows tick 100, 110 shows tick 106.
SnapshotState GameClient::shown_state(const std::deque<std::pair<uint32_t, SnapshotState>>& buf, double render_tick) {
  size_t older = 0, newer = buf.size() - 1;
  for (size_t i = 0; i + 1 < buf.size(); ++i) {
    if (buf[i].first <= render_tick && buf[i + 1].first >= render_tick) {
      older = i;
      newer = i + 1;
      break;
    }
  }
  const double t0 = buf[older].first, t1 = buf[newer].first;
  const double t = t1 == t0 ? 0.0 : std::clamp((render_tick - t0) / (t1 - t0), 0.0, 1.0);
  return blend(buf[older].second, buf[newer].second, t);
}

void GameClient::_interpolate_remotes() {
  for (Remote& r : _remotes) {
    auto& buf = r.buffer;
    if (buf.empty()) continue;
    r.bird->apply_snapshot_state(shown_state(buf, _render_tick));
    while (buf.size() > 2 && buf[1].first < _render_tick) buf.pop_front();
  }
}

void GameClient::_on_bugs(const std::vector<BugRecord>& bugs) {
  for (const BugRecord& b : bugs) {
    BugPuppet& p = _bugs[b.id];
    p.target = b.pos;
    p.reported = _latest_server_tick;
    if (p.node) continue;
    std::unique_ptr<Node3D> node =
        make_bug_puppet ? make_bug_puppet(b.id) : std::make_unique<Node3D>(strfmt("Bug%d", b.id));
    // A factory may decline with null; the entry stays without a node and the next report of the
    // bug asks again.
    if (!node) continue;
    node->set_position(b.pos);
    p.node = add(std::move(node));
    p.node->reset_physics_interpolation();
  }
}

// Each step covers the fraction f of the remaining way, capped at 1 so that a long dt lands on the
// target instead of passing it. Age is counted in snapshot ticks, the stamp _on_bugs leaves.
void GameClient::_move_bugs(double dt) {
  const double f = std::min(BUG_GLIDE_RATE * dt, 1.0);
  for (auto it = _bugs.begin(); it != _bugs.end();) {
    BugPuppet& p = it->second;
    if (static_cast<int64_t>(p.reported) < static_cast<int64_t>(_latest_server_tick) - DESPAWN_TICKS) {
      if (p.node) remove_child(p.node);
      it = _bugs.erase(it);
      continue;
    }
    if (p.node) p.node->set_position(glm::mix(p.node->position(), p.target, f));
    ++it;
  }
}

void GameClient::_clear_bugs() {
  for (auto& [id, p] : _bugs)
    if (p.node) remove_child(p.node);
  _bugs.clear();
}

Node3D* GameClient::bug_puppet(int id) const {
  auto it = _bugs.find(id);
  return it == _bugs.end() ? nullptr : it->second.node;
}

}  // namespace flink
