// How a bot flies once its state is decided: one steering law toward a goal point, the keep-out
// rule around the fountain, head aiming, the manoeuvre of each state and the escapes that back a
// wedged bird out. Bots never toggle the mode, so they always fly in hover: left x turns
// (positive toward decreasing yaw), left y climbs, right y flies forward, right x sideways.
#include "sim/bot_brain.h"

#include "engine/scene_tree.h"
#include "sim/bird.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flink {

namespace {

// The yaw that faces a horizontal offset (yaw 0 faces -z).
double yaw_facing(const Vec3& offset) { return std::atan2(-offset.x, -offset.z); }

double bird_yaw(const Bird& bird) { return FlightModel::get_yaw(bird.basis()); }

double horizontal_length(const Vec3& v) { return std::hypot(v.x, v.z); }

}  // namespace

// --- steering ------------------------------------------------------------------------------------

void BotBrain::_steer(Bird& bird, BirdInputFrame& frame, const Vec3& point, double speed_scale) {
  const Vec3 goal = _keep_out_of_dome(bird, point);
  const Vec3 to = goal - bird.position();
  const double error = wrap_angle(yaw_facing(to) - bird_yaw(bird));
  frame.left.x = clampd(-1.5 * error, -1.0, 1.0);
  frame.left.y = clampd(1.2 * to.y, -1.0, 1.0);
  // No forward push until roughly facing the goal, so turns happen on the spot.
  frame.right.y = clampd(0.8 * horizontal_length(to), 0.0, 1.0) * speed_scale *
                  clampd(1.0 - std::abs(error) / 1.2, 0.0, 1.0);
}

Vec3 BotBrain::_keep_out_of_dome(Bird& bird, const Vec3& point) {
  const MatchConfig& c = bird.config();
  if (!c.fountain_safe_zone) return point;
  const Vec3 centre = bird.fountain_pos();
  if (!is_set(centre)) return point;
  const double margin = c.landing_lock_radius_m + 0.6;
  const Vec3 off = point - centre;
  const double d = glm::length(off);
  if (d >= margin) return point;
  if (d <= 0.01) return centre + glm::normalize(Vec3(1.0, 0.3, 0.0)) * margin;
  return centre + off / d * margin;
}

void BotBrain::_aim_head(const Bird& bird, BirdInputFrame& frame, const Vec3& point) const {
  const Vec3 off = point - bird.position();
  frame.head_yaw = clampd(wrap_angle(yaw_facing(off) - bird_yaw(bird)), -1.2, 1.2);
  frame.head_pitch = clampd(std::atan2(off.y, std::max(horizontal_length(off), 0.001)), -0.9, 0.9);
}

// --- wander --------------------------------------------------------------------------------------

void BotBrain::_do_wander(Bird& bird, BirdInputFrame& frame, double delta) {
  if (is_set(_waypoint)) {
    _steer(bird, frame, _waypoint, 0.6);
    if (glm::distance(bird.position(), _waypoint) < 0.8) {
      _waypoint = unset_point();
      _loiter = rng.randf_range(1.0, 3.0);
    }
    return;
  }
  // Hovering in place while loitering; the flight starts on the next tick.
  _loiter -= delta;
  if (_loiter <= 0.0) _waypoint = _random_tree_point(bird, bird.config());
}

Vec3 BotBrain::_random_tree_point(Bird& bird, const MatchConfig& /*config*/) {
  const std::vector<Vec3>* trees = nullptr;
  if (const BirdMarkerIndex* perches = bird.markers(&BirdMarkers::perch)) trees = &_tree_points.of(*perches);
  if (trees && !trees->empty()) {
    const Vec3 base = (*trees)[rng.randi() % trees->size()];
    const double x = rng.randf_range(-0.5, 0.5);
    const double y = rng.randf_range(0.1, 0.6);
    const double z = rng.randf_range(-0.5, 0.5);
    return base + Vec3(x, y, z);
  }
  const double x = rng.randf_range(-10.0, 10.0);
  const double y = rng.randf_range(3.0, 6.0);
  const double z = rng.randf_range(-10.0, 10.0);
  return Vec3(x, y, z);
}

// --- fight ---------------------------------------------------------------------------------------

void BotBrain::_do_fight(Bird& bird, BirdInputFrame& frame, double delta) {
  Bird* rival = _target.get();
  if (!rival) {
    state = State::WANDER;
    _waypoint = unset_point();
    return;
  }
  const MatchConfig& c = bird.config();
  const Vec3 me = bird.position();
  const Vec3 p = rival->position();
  const double d = glm::distance(p, me);

  // Close in to just inside strike range rather than onto the rival itself.
  Vec3 goal = p;
  if (d < 2.0 && d > 1e-9) goal = p + (me - p) / d * (c.attack_range_m * 0.6);
  _steer(bird, frame, goal, 1.0);

  _strafe_timer -= delta;
  if (_strafe_timer <= 0.0) {
    _strafe_timer = rng.randf_range(0.3, 0.9);
    _strafe = rng.randf_range(-1.0, 1.0);
  }
  frame.right.x = clampd(frame.right.x + _strafe, -1.0, 1.0);
  _aim_head(bird, frame, p);

  _attack_timer -= delta;
  _chirp_timer -= delta;
  if (d <= c.attack_range_m * 0.9 && _attack_timer <= 0.0) {
    frame.attack = true;
    _attack_timer = _attack_interval(c);
  }
  if (d <= c.chirp_max_range_m * 0.8 && _chirp_timer <= 0.0) {
    frame.chirp_held = true;
    _chirp_timer = _chirp_interval(c);
  }
  if (d <= c.claw_range_m) {
    // About one jab every half second at claw range; a grip beside a perch would perch instead.
    const double roll = rng.randf();
    if (roll < 2.0 * delta && !_perch_nearby(bird, c)) frame.grab_left = true;
  }
}

bool BotBrain::_perch_nearby(Bird& bird, const MatchConfig& config) {
  const BirdMarkerIndex* perches = bird.markers(&BirdMarkers::perch);
  if (!perches) return false;
  const double r = config.perch_grab_range_m * 1.2;
  const Vec3 me = bird.position();
  for (const Vec3& p : perches->points())
    if (is_set(p) && glm::distance(p, me) < r) return true;
  return false;
}

// --- panic ---------------------------------------------------------------------------------------

void BotBrain::_leave_panic() {
  state = State::WANDER;
  _waypoint = unset_point();
  _energy_hist.clear();
}

void BotBrain::_do_panic(Bird& bird, BirdInputFrame& frame, double delta) {
  const MatchConfig& c = bird.config();
  if (!is_set(_panic_point)) _panic_point = _nearest_tree_perch(bird);

  if (bird.perched && glm::distance(bird.position(), _panic_point) <= 0.5) {
    frame.grab_left = true;  // keeps the perch
    _panic_perch_left -= delta;
    if (_panic_perch_left <= 0.0) _leave_panic();
    return;
  }
  if (bird.perched) {
    // Sitting somewhere else, typically the fountain after a retreat: climbing lets go.
    frame.left.y = 1.0;
    return;
  }
  _panic_flight_time += delta;
  if (_panic_flight_time > PANIC_MAX_FLIGHT_S) {
    _leave_panic();
    return;
  }
  _steer(bird, frame, _panic_point, 1.0);
  if (glm::distance(bird.position(), _panic_point) <= c.perch_grab_range_m * 0.8) frame.grab_left = true;
}

Vec3 BotBrain::_nearest_tree_perch(Bird& bird) {
  const Vec3 me = bird.position();
  Vec3 best = unset_point();
  double best_d = std::numeric_limits<double>::infinity();
  if (const BirdMarkerIndex* perches = bird.markers(&BirdMarkers::perch)) {
    for (const Vec3& p : _tree_points.of(*perches)) {
      const double d = glm::distance(p, me);
      if (d < best_d) {
        best = p;
        best_d = d;
      }
    }
  }
  return is_set(best) ? best : me + Vec3(0.0, 4.0, 0.0);
}

// --- recharge ------------------------------------------------------------------------------------

void BotBrain::_do_recharge(Bird& bird, BirdInputFrame& frame, double /*delta*/) {
  const Vec3 feeder = _nearest_feeder(bird);
  if (!is_set(feeder)) {
    state = State::WANDER;
    return;
  }
  if (!is_set(_feeder_target) || glm::distance(_feeder_target, feeder) > 0.5) {
    _feeder_target = feeder;
    _feeder_side = _feeder_stand_dir(bird, feeder);
  }
  const Vec3 stand = feeder + _feeder_side * FEEDER_STAND;
  const Vec3 me = bird.position();
  const double feeder_d = glm::distance(feeder, me);
  if (feeder_d > 0.7) {
    _steer(bird, frame, stand, 0.7);
    return;
  }
  // The last few decimetres: face the feeder and slide onto the stand point in the body frame.
  const double yaw = bird_yaw(bird);
  const double face_error = wrap_angle(yaw_facing(feeder - me) - yaw);
  const Vec3 s = glm::transpose(basis_from_yaw(yaw)) * (stand - me);
  frame.left.x = clampd(-2.0 * face_error, -1.0, 1.0);
  frame.right.y = clampd(-2.5 * s.z, -0.5, 0.5);
  frame.right.x = clampd(2.5 * s.x, -0.5, 0.5);
  frame.left.y = clampd(1.5 * s.y, -1.0, 1.0);
  frame.attack = feeder_d <= 0.2 && std::abs(face_error) <= deg_to_rad(25.0);
}

Vec3 BotBrain::_nearest_feeder(Bird& bird) {
  const BirdMarkerIndex* feeders = bird.markers(&BirdMarkers::feeder);
  if (!feeders) return unset_point();
  const Vec3 me = bird.position();
  Vec3 best = unset_point();
  Vec3 fallback = unset_point();
  double best_d = std::numeric_limits<double>::infinity();
  for (const Vec3& p : feeders->points()) {
    if (!is_set(p)) continue;  // a listed node not placed in space
    if (is_set(_avoid_feeder) && glm::distance(p, _avoid_feeder) <= 0.5) {
      fallback = p;
      continue;
    }
    const double d = glm::distance(p, me);
    if (d < best_d) {
      best = p;
      best_d = d;
    }
  }
  return is_set(best) ? best : fallback;
}

Vec3 BotBrain::_feeder_stand_dir(Bird& bird, const Vec3& feeder) {
  Vec3 bearing(bird.position().x - feeder.x, 0.0, bird.position().z - feeder.z);
  const double len = glm::length(bearing);
  bearing = len < 0.01 ? Vec3(1.0, 0.0, 0.0) : bearing / len;
  SceneTree* t = bird.tree();
  if (!t) return bearing;
  const CollisionWorld& world = t->collision_world();
  Vec3 best = bearing;
  double best_dot = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < STAND_PROBES; ++i) {
    const double a = TAU * i / STAND_PROBES;
    const Vec3 dir(std::cos(a), 0.0, std::sin(a));
    if (!world.intersect_sphere(feeder + dir * FEEDER_STAND, STAND_PROBE_RADIUS, LAYER_WORLD, 1).empty()) continue;
    const double dot = glm::dot(dir, bearing);
    if (dot > best_dot) {
      best = dir;
      best_dot = dot;
    }
  }
  return best;
}

// --- getting unstuck -----------------------------------------------------------------------------

void BotBrain::_unstick(Bird& bird, BirdInputFrame& frame, double delta) {
  _stuck_recent = std::max(_stuck_recent - delta, 0.0);
  if (is_set(_avoid_feeder)) {
    _avoid_timer -= delta;
    if (_avoid_timer <= 0.0) _avoid_feeder = unset_point();
  }
  if (_escape_time > 0.0) {
    _escape_time -= delta;
    frame.left = Vec2(_escape_stick[0], _escape_stick[1]);
    frame.right = Vec2(_escape_stick[3], _escape_stick[2]);
    frame.attack = false;
    frame.chirp_held = false;
    frame.grab_left = false;
    frame.grab_right = false;
    return;
  }
  if (bird.perched || !bird.prev_hit() || glm::length(bird.velocity()) >= WEDGE_SPEED) return;

  _stuck_streak = _stuck_recent > 0.0 ? _stuck_streak + 1 : 1;
  _stuck_recent = STUCK_RECENT_S;
  // Longer escapes for repeated wedges, up to two and a half times.
  _escape_time = rng.randf_range(0.4, 0.9) * std::min(1.0 + 0.4 * (_stuck_streak - 1), 2.5);
  const double turn = rng.randf_range(-1.0, 1.0);
  double climb = rng.randf_range(0.3, 1.0);
  if (rng.randf() >= 0.8) climb = -climb;
  const double forward = rng.randf_range(-1.0, -0.4);  // backing away
  const double sideways = rng.randf_range(-1.0, 1.0);
  _escape_stick = {turn, climb, forward, sideways};

  if (state == State::RECHARGE && _stuck_streak >= 3) {
    // This feeder keeps wedging the bird: try another one (or another side) for a while.
    _avoid_feeder = _nearest_feeder(bird);
    _avoid_timer = AVOID_FEEDER_S;
    _stuck_streak = 0;
    _feeder_target = unset_point();
  }
}

}  // namespace flink
