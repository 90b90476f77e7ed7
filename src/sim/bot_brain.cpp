// The brain's clock, energy tracking, state machine and perception.
#include "sim/bot_brain.h"

#include "engine/scene_tree.h"
#include "sim/bird.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <limits>

namespace flink {

BirdInputFrame BotBrain::think(Bird& bird, double delta) {
  _time += delta;
  BirdInputFrame frame;
  const MatchConfig& c = bird.config();

  if (bird.ko) {
    // Never mashes: the knock-out runs its full course.
    _forget(false);
    return frame;
  }
  // Runs on each tick of the flight home, so the post-retreat wait is counted from the last such
  // tick.
  if (bird.retreating || bird.landing) {
    _forget(true);
    return frame;
  }
  if (_post_retreat) {
    _post_retreat_wait += delta;
    // Three times the time an empty bird needs to fill up at the fountain: with energy_max 100 and
    // 10 per second, 30 s. The floor of 0.1 keeps a zero rate from dividing by zero.
    const double budget = c.energy_max / std::max(c.fountain_energy_per_s, 0.1) * 3.0;
    if (!bird.perched) {
      _post_retreat = false;
    } else if (bird.bathe_left > 0.0) {
      return frame;
    } else if (bird.energy >= c.energy_max - 0.5 || _post_retreat_wait > budget) {
      _post_retreat = false;
      // PANIC gets the bird off its seat, since _do_panic climbs away from a perch that isn't the
      // panic point.
      enter_panic(c);
    } else {
      return frame;
    }
  }

  // Must come before _update_state, which reads both the loss history and _just_hit from this
  // tick.
  _track_energy(bird);
  _update_state(bird, delta);
  switch (state) {
    case State::WANDER: _do_wander(bird, frame, delta); break;
    case State::FIGHT: _do_fight(bird, frame, delta); break;
    case State::PANIC: _do_panic(bird, frame, delta); break;
    case State::RECHARGE: _do_recharge(bird, frame, delta); break;
  }
  // Comes after the manoeuvre because a running escape overwrites its sticks and buttons.
  _unstick(bird, frame, delta);
  frame.clamp_sticks();
  return frame;
}

void BotBrain::_forget(bool post_retreat) {
  state = State::WANDER;
  _target.reset();
  _waypoint = unset_point();
  _energy_hist.clear();
  // Energy changes while the brain stands aside must not look like a hit on the first tick back.
  _prev_energy = -1.0;
  _post_retreat = post_retreat;
  if (post_retreat) _post_retreat_wait = 0.0;
}

void BotBrain::enter_panic(const MatchConfig& config) {
  state = State::PANIC;
  _target.reset();
  _panic_point = unset_point();
  _panic_perch_left = guard::duration(config.bot_panic_perch_s);
  _panic_flight_time = 0.0;
  // The loss that set off this panic must not count toward another one.
  _energy_hist.clear();
}

void BotBrain::_track_energy(const Bird& bird) {
  const double e = bird.energy;
  // The drop must exceed 3.0 strictly: from 50 to 46.5 is a hit, to 47 is not.
  _just_hit = _prev_energy >= 0.0 && _prev_energy - e > JUST_HIT_DROP;
  _prev_energy = e;
  _energy_hist.emplace_back(_time, e);
  const double window = bird.config().bot_panic_window_s;
  while (!_energy_hist.empty() && _time - _energy_hist.front().first > window) _energy_hist.pop_front();
}

double BotBrain::energy_loss() const {
  if (_energy_hist.empty()) return 0.0;
  // This is a net figure, so gains inside the window offset losses: 80, 70, 75 gives 5.
  return _energy_hist.front().second - _energy_hist.back().second;
}

void BotBrain::_update_state(Bird& bird, double delta) {
  const MatchConfig& c = bird.config();
  const double e = bird.energy;
  const double low = c.energy_max * c.bot_recharge_pct;

  // Checked first, so a sharp loss interrupts even a recharge.
  if (state != State::PANIC && energy_loss() >= c.bot_panic_energy_drop) {
    enter_panic(c);
    return;
  }
  if (state == State::PANIC) {
    if (e <= low) state = State::RECHARGE;
    return;
  }
  if (state == State::RECHARGE) {
    // Leaving at a higher level than entering avoids flapping: with energy_max 100 and shares of
    // 0.3 and 0.9, recharging starts at 30 and ends at 90.
    if (e >= c.energy_max * c.bot_recharge_full_pct) {
      state = State::WANDER;
      _waypoint = unset_point();
    }
    return;
  }
  if (e <= low) {
    state = State::RECHARGE;
    _target.reset();
    // Makes _do_recharge choose the feeder and the side to stand on afresh.
    _feeder_target = unset_point();
    return;
  }
  if (state == State::FIGHT) {
    if (!_target_valid(bird)) {
      state = State::WANDER;
      _target.reset();
      _waypoint = unset_point();
    }
    return;
  }
  if (Bird* rival = _detect(bird, delta)) _enter_fight(rival, c);
}

void BotBrain::_enter_fight(Bird* rival, const MatchConfig& c) {
  _target = BirdRef(rival);
  state = State::FIGHT;
  // Starting with a full pause keeps the bot from striking the moment it notices a rival. Swapping
  // the two draws would change the choices of a seeded brain.
  _attack_timer = _attack_interval(c);
  _chirp_timer = _chirp_interval(c);
}

double BotBrain::_attack_interval(const MatchConfig& c) {
  return rng.randf_range(guard::duration(c.bot_attack_interval_min_s), guard::duration(c.bot_attack_interval_max_s));
}

double BotBrain::_chirp_interval(const MatchConfig& c) {
  return rng.randf_range(guard::duration(c.bot_chirp_interval_min_s), guard::duration(c.bot_chirp_interval_max_s));
}

// Shares its exclusions with _target_valid; if they drifted apart, a rival could be picked here
// and dropped on the next tick.
bool BotBrain::_fair_rival(Bird& bird, Bird* other) const {
  return other && other != &bird && !other->ko && !other->retreating && !other->landing && !other->is_protected();
}

Bird* BotBrain::_detect(Bird& bird, double delta) {
  SceneTree* t = bird.tree();
  if (!t) return nullptr;
  const MatchConfig& c = bird.config();
  const Vec3 me = bird.position();
  const std::vector<Bird*>& birds = t->get_nodes_in_group_as<Bird>("birds");

  // A fresh hit skips both the scan timer and the line-of-sight test.
  if (_just_hit) {
    Bird* nearest = nullptr;
    double best = c.bot_hear_range_m;  // strictly closer than the hearing range
    for (Bird* b : birds) {
      if (!_fair_rival(bird, b)) continue;
      const double d = glm::distance(b->position(), me);
      if (d < best) {
        best = d;
        nearest = b;
      }
    }
    if (nearest) return nearest;
  }

  _detect_timer -= delta;
  if (_detect_timer > 0.0) return nullptr;
  _detect_timer = SCAN_INTERVAL_S;

  Bird* seen = nullptr;
  double seen_d = std::numeric_limits<double>::infinity();
  for (Bird* b : birds) {
    if (!_fair_rival(bird, b)) continue;
    const double d = glm::distance(b->position(), me);
    // A noisy rival is heard at once, without looking.
    if (d <= c.bot_hear_range_m && (b->chirping || b->attacking)) return b;
    if (d <= c.bot_sight_range_m && d < seen_d) {
      seen = b;
      seen_d = d;
    }
  }
  // Only the nearest silent rival gets a ray test, at most one per scan.
  if (seen && _line_of_sight(bird, *seen)) return seen;
  return nullptr;
}

bool BotBrain::_line_of_sight(Bird& bird, const Bird& rival) const {
  SceneTree* t = bird.tree();
  if (!t) return false;
  return !t->collision_world().intersect_ray(bird.position(), rival.position(), LAYER_WORLD).hit;
}

bool BotBrain::_target_valid(Bird& bird) const {
  Bird* b = _target.get();
  if (!b || !b->is_inside_tree()) return false;
  if (b->ko || b->retreating || b->landing || b->is_protected()) return false;
  // The wider radius keeps a rival at the edge of sight from being dropped and found repeatedly: a
  // sight range of 20 m holds a target out to 30 m.
  return glm::distance(b->position(), bird.position()) <= TARGET_KEEP_FACTOR * bird.config().bot_sight_range_m;
}

}  // namespace flink
