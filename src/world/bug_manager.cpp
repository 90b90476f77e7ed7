/*
 * Simulates the bugs from creation to catch and respawn, and keeps one sphere per bug in step with
 * them. Entering the tree seeds the generator and schedules the anchor collection, which creates
 * the bugs; until then step does nothing. Each physics tick then moves the live bugs, tests them
 * against the birds and counts down the caught ones. A caught bug keeps its place in _bugs, so its
 * id remains its index there and in _vis.
 */
#include "world/bug_manager.h"

#include "core/log.h"
#include "engine/node3d.h"
#include "engine/scene_tree.h"
#include "engine/visual_nodes.h"
#include "sim/bird.h"
#include "sim/bird_combat_math.h"
#include "core/match_config_guards.h"
#include "world/bug_visual.h"

#include <algorithm>
#include <cmath>

namespace flink {

BugManager::BugManager(std::shared_ptr<MatchConfig> cfg, std::string name)
    : Node(std::move(name)),
      config(cfg ? std::move(cfg) : std::make_shared<MatchConfig>()),
      _life(std::make_shared<BugManager*>(this)) {}

BugManager::~BugManager() = default;

MeshInstance3D* BugManager::visual(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= _vis.size()) return nullptr;
  return _vis[static_cast<size_t>(id)];
}

void BugManager::_enter_tree() {
  _rng.seed(RNG_SEED);
  // The world's markers exist only once the frame that built it is over.
  std::weak_ptr<BugManager*> life = _life;
  tree()->call_deferred([life] {
    if (auto self = life.lock()) (*self)->_collect_anchors();
  });
}

void BugManager::_physics_process(double dt) { step(dt); }

void BugManager::_collect_anchors() {
  if (!_bugs.empty() || !tree()) return;

  _anchors.clear();
  for (Node* n : tree()->get_nodes_in_group("perch")) {
    if (n->is_in_group("fountain")) continue;
    auto* marker = dynamic_cast<Node3D*>(n);
    if (!marker) continue;
    const Vec3 p = marker->global_position();
    if (is_set(p) && p.y > ANCHOR_MIN_HEIGHT) _anchors.push_back(p);
  }
  // _draw_bug takes a remainder by the number of anchors, so the list must not be empty.
  if (_anchors.empty()) _anchors.push_back(FALLBACK_ANCHOR);

  // A count from a settings file can be anything; ids must fit the wire's byte.
  int count = _cfg().bug_count;
  // A count of 300 becomes 255 and -5 becomes 0. With no bugs, step returns at once and the hover
  // time stands still.
  if (count < 0 || count > MAX_BUGS) {
    const int used = std::clamp(count, 0, MAX_BUGS);
    log_line(strfmt("[bugs] bug_count %d out of range 0..%d, using %d", count, MAX_BUGS, used));
    count = used;
  }
  _bugs.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Bug& bug = _bugs[static_cast<size_t>(i)];
    bug.id = i;
    _draw_bug(bug);
  }
  _update_visuals();
}

void BugManager::_draw_bug(Bug& bug) {
  // One draw per statement: the order of draws is part of the world everyone agrees on.
  const uint32_t pick = _rng.randi();
  // With 4 anchors, a draw of 10 picks anchor 10 % 4 = 2.
  bug.anchor = _anchors[pick % _anchors.size()];
  const double ox = _rng.randf_range(-1.0, 1.0);
  const double oy = _rng.randf_range(0.0, 1.0);
  const double oz = _rng.randf_range(-1.0, 1.0);
  bug.pos = bug.anchor + Vec3(ox, oy, oz);
  bug.p1 = _rng.randf_range(0.0, TAU);
  bug.p2 = _rng.randf_range(0.0, TAU);
  bug.p3 = _rng.randf_range(0.0, TAU);
  bug.alive = true;
  bug.respawn = 0.0;
}

void BugManager::step(double delta) {
  if (_bugs.empty()) return;
  _t += delta;
  for (Bug& bug : _bugs) {
    if (!bug.alive) {
      bug.respawn -= delta;
      // A respawn takes seven draws from the generator all bugs share, so the order in which bugs
      // come back affects where later ones appear. The redrawn bug is neither moved nor catchable
      // until the next step.
      if (bug.respawn <= 0.0) _draw_bug(bug);
      continue;
    }
    // Moving comes first, so the catch is tested at the position shown after this step.
    _move_bug(bug, delta);
    _check_catch(bug);
  }
  _update_visuals();
}

void BugManager::_move_bug(Bug& bug, double delta) {
  // The target swings up to 1.2 sideways and 0.6 up or down around the anchor. The bug only chases
  // it: at a guarded speed of 2 and a delta of 0.05 it covers at most 0.1 per step.
  const Vec3 target = bug.anchor + Vec3(std::sin(1.7 * _t + bug.p1) * 1.2, std::sin(2.3 * _t + bug.p2) * 0.6,
                                        std::cos(1.3 * _t + bug.p3) * 1.2);
  bug.pos = move_toward(bug.pos, target, guard::speed(_cfg().bug_speed) * delta);
}

void BugManager::_check_catch(Bug& bug) {
  if (!tree()) return;
  const MatchConfig& cfg = _cfg();
  const double reach = cfg.bug_catch_radius + BIRD_REACH;
  for (Bird* bird : tree()->get_nodes_in_group_as<Bird>("birds")) {
    if (bird->ko) continue;
    // A distance exactly equal to the reach still counts as a catch.
    if (glm::distance(bird->global_position(), bug.pos) > reach) continue;
    bird->energy = clamp_meter(bird->energy + cfg.bug_energy_reward, cfg.energy_max);
    bird->aura = clamp_meter(bird->aura + cfg.bug_aura_reward, cfg.aura_max);
    bird->stats.bugs += 1;
    bug.alive = false;
    bug.respawn = guard::duration(cfg.bug_respawn_s);
    // The configured rewards, not what the bird actually gained.
    log_line(strfmt("[bugs] bug %d caught (+%.0f E, +%.0f A)", bug.id, cfg.bug_energy_reward, cfg.bug_aura_reward));
    // One bug feeds one bird: with several in reach, the first in group order gets it. A bird can
    // still catch several bugs in the same step.
    return;
  }
}

std::vector<BugState> BugManager::bug_states() const {
  std::vector<BugState> out;
  out.reserve(_bugs.size());
  // Ids can have gaps: with bug 1 of three caught, the list holds 0 and 2.
  for (const Bug& bug : _bugs)
    if (bug.alive) out.push_back({bug.id, bug.pos});
  return out;
}

void BugManager::_update_visuals() {
  if (_vis.size() < _bugs.size()) _vis.resize(_bugs.size(), nullptr);
  for (const Bug& bug : _bugs) {
    // A reference to the slot, so that the node created below is remembered for the next call.
    MeshInstance3D*& vis = _vis[static_cast<size_t>(bug.id)];
    if (!vis) {
      if (!bug.alive) continue;
      if (!_mesh) _mesh = make_bug_mesh();
      vis = add(make_bug_visual(bug.id, _mesh));
      vis->set_global_position(bug.pos);
      // The new node is placed first and then reset, so it does not glide in from its initial
      // position.
      vis->reset_physics_interpolation();
      continue;
    }
    // Must be read before set_visible overwrites it; it tells a respawned bug from one that was
    // already showing.
    const bool was_shown = vis->visible();
    vis->set_visible(bug.alive);
    if (!bug.alive) continue;
    vis->set_global_position(bug.pos);
    // A respawned bug appears at its new place instead of gliding there from where it was caught.
    if (!was_shown) vis->reset_physics_interpolation();
  }
}

}  // namespace flink
