// Where energy comes back: drinking at feeders, bathing on fountain seats, the safe zone with
// its landing lock and slowed, protected exit, and the autoland that flies an exhausted or
// locked-in bird to a free seat.
#include "sim/bird.h"

#include "engine/scene_tree.h"
#include "sim/bird_combat_math.h"
#include "core/match_config_guards.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flink {

namespace {

constexpr double FACING_MIN_LEN = 0.01;      // shorter horizontal parts have no heading
constexpr double FACING_FREE_RADIUS = 0.01;  // right above or below a feeder facing does not matter
constexpr double SEAT_MATCH_M = 0.12;        // feet this close to a fountain marker sit on it
constexpr double ARRIVE_H_M = 1.0;           // autoland: horizontal reach of the target
constexpr double FALLBACK_RISE_M = 1.4;      // autoland without a free seat: above the centre
constexpr double TURN_MIN_SPEED = 0.5;       // autoland: slower horizontal motion keeps the heading

double horizontal_distance(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

}  // namespace

Vec3 Bird::fountain_pos() {
  if (is_set(_fountain_center)) return _fountain_center;
  const BirdMarkerIndex* seats = markers(&BirdMarkers::fountain);
  if (!seats) return unset_point();
  Vec3 sum(0.0);
  int count = 0;
  for (const Vec3& p : seats->points()) {
    if (!is_set(p)) continue;
    sum += p;
    ++count;
  }
  // Kept once found; a world without a fountain is asked again next time.
  if (count > 0) _fountain_center = sum / static_cast<double>(count);
  return _fountain_center;
}

bool Bird::in_safe_zone() {
  const Vec3 c = fountain_pos();
  return is_set(c) && glm::distance(position(), c) <= config().safe_zone_radius_m;
}

bool Bird::is_protected() {
  // A bird without control that could be knocked out on its way home would come back out of
  // the knock-out at zero energy and fly home again: it could be kept out of play for good.
  if (retreating || landing) return true;
  if (!config().fountain_safe_zone) return false;
  return exiting || in_safe_zone();
}

void Bird::_update_feeding(const BirdInputFrame& f, double dt) {
  drinking = false;
  if (!f.attack) return;
  const BirdMarkerIndex* feeders = markers(&BirdMarkers::feeder);
  if (!feeders) return;
  const MatchConfig& c = config();
  const Vec3 me = position();
  const Vec3 fwd = -basis()[2];
  const Vec3 fwd_h(fwd.x, 0.0, fwd.z);
  const double cos_limit = std::cos(deg_to_rad(c.feeder_drink_angle_deg));
  for (const Vec3& p : feeders->points()) {
    if (!(glm::distance(p, me) <= c.feeder_drink_range_m)) continue;
    const Vec3 to_h(p.x - me.x, 0.0, p.z - me.z);
    const double to_len = glm::length(to_h);
    if (to_len > FACING_FREE_RADIUS) {
      const double fwd_len = glm::length(fwd_h);
      if (fwd_len < FACING_MIN_LEN) continue;
      if (glm::dot(fwd_h, to_h) / (fwd_len * to_len) < cos_limit) continue;
    }
    drinking = true;
    if (energy < c.energy_max - 0.001) aura = clamp_meter(aura + c.feeder_aura_per_s * dt, c.aura_max);
    const double before = energy;
    energy = clamp_meter(energy + c.feeder_energy_per_s * dt, c.energy_max);
    stats.fed += energy - before;
    stats.feeder_s += dt;
    if (!_feeder_contested(p)) stats.uncontested_feeder_s += dt;
    return;
  }
}

bool Bird::_feeder_contested(const Vec3& feeder) {
  const double r = config().uncontested_feeder_radius_m;
  for (const Bird* b : tree()->get_nodes_in_group_as<Bird>("birds")) {
    if (b == this) continue;
    if (!b->ko && !b->retreating && glm::distance(b->position(), feeder) <= r) return true;
  }
  return false;
}

bool Bird::on_fountain_perch() {
  if (!perched) return false;
  const BirdMarkerIndex* seats = markers(&BirdMarkers::fountain);
  if (!seats) return false;
  const Vec3 feet = position() - Vec3(0.0, guard::sit_height(config()), 0.0);
  bool on_seat = false;
  seats->visit_near(feet, SEAT_MATCH_M, [&](int, const Vec3& p) {
    if (glm::distance(p, feet) <= SEAT_MATCH_M) on_seat = true;
  });
  return on_seat;
}

void Bird::_update_bathing(double dt) {
  const MatchConfig& c = config();
  const bool on_seat = on_fountain_perch();
  if (on_seat && !bathing) bathe_left = std::max(bathe_left, guard::duration(c.bathe_min_duration_s));
  bathing = on_seat;
  if (bathing) {
    bathe_left = std::max(0.0, bathe_left - dt);
    energy = clamp_meter(energy + c.fountain_energy_per_s * dt, c.energy_max);
  } else {
    bathe_left = 0.0;
  }
}

void Bird::_update_safe_zone(double dt) {
  const MatchConfig& c = config();
  const Vec3 centre = fountain_pos();
  const double d = is_set(centre) ? glm::distance(position(), centre) : std::numeric_limits<double>::infinity();
  if (exiting) {
    // The grace runs out even with the zone switched off, or the exit's speed cap would stay.
    exit_left -= dt;
    if (d > c.safe_zone_radius_m || exit_left <= 0.0) exiting = false;
    return;
  }
  if (!c.fountain_safe_zone || !is_set(centre)) return;
  if (perched) return;
  if (d <= c.landing_lock_radius_m) _start_landing();
}

void Bird::_start_retreat() {
  retreating = true;
  _begin_autoland();
}

void Bird::_start_landing() {
  landing = true;
  _begin_autoland();
}

void Bird::_begin_autoland() {
  attacking = false;
  windup = -1.0;
  drinking = false;
  bathing = false;
  exiting = false;
  release_grab();
  if (Bird* holder = grabbed_by.get()) holder->release_grab();
  grab_fall = 0.0;
  // Bathing is already cleared, so this release starts no exit grace.
  if (perched) _release_perch();
  _set_mode(Mode::HOVER);
  retreat_pt = _pick_fountain_perch();
}

Vec3 Bird::_pick_fountain_perch() {
  const BirdMarkerIndex* seats = markers(&BirdMarkers::fountain);
  if (!seats) return unset_point();
  const Vec3 me = position();
  Vec3 best = unset_point();
  double best_d = std::numeric_limits<double>::infinity();
  for (const Vec3& p : seats->points()) {
    const double d = glm::distance(p, me);
    if (!(d < best_d) || is_spot_occupied(p)) continue;
    best = p;
    best_d = d;
  }
  return best;
}

void Bird::_tick_autoland(double dt) {
  const MatchConfig& c = config();
  // Through trees, walls and the fountain alike.
  _collide = false;

  if (!is_set(retreat_pt)) retreat_pt = _pick_fountain_perch();
  Vec3 target = retreat_pt;
  if (!is_set(target)) {
    const Vec3 centre = fountain_pos();
    target = (is_set(centre) ? centre : Vec3(0.0)) + Vec3(0.0, FALLBACK_RISE_M, 0.0);
  }

  const Vec3 me = position();
  const double h = horizontal_distance(me, target);
  if (h <= ARRIVE_H_M && glm::distance(me, target) <= guard::autoland_arrival(c)) {
    if (is_spot_occupied(target)) {
      retreat_pt = _pick_fountain_perch();
      return;
    }
    retreating = false;
    landing = false;
    _collide = true;
    _do_perch(target);
    latched = true;
    bathe_left = guard::duration(c.bathe_min_duration_s);
    bathing = true;
    return;
  }

  // The approach leg stays within the flying area's hard limits.
  const double altitude = guard::within(c.retreat_altitude_m, FlightModel::FLOOR_M,
                                        std::max(FlightModel::FLOOR_M, guard::yard_ceiling(c) + FlightModel::CEILING_MARGIN_M));
  const Vec3 waypoint = h > ARRIVE_H_M ? Vec3(target.x, altitude, target.z) : target;
  const Vec3 to = waypoint - me;
  const double dist = glm::length(to);
  if (dist <= 0.0) {
    vel = Vec3(0.0);
    return;
  }
  const double speed = std::min(guard::autoland_speed(c), dist / dt);
  vel = to / dist * speed;
  Transform body = transform();
  if (std::hypot(vel.x, vel.z) > TURN_MIN_SPEED)
    body.basis = basis_from_yaw(std::atan2(-vel.x, -vel.z));
  body.origin = me + vel * dt;
  set_transform(body);
}

bool Bird::spawn_perched_at_fountain() {
  const Vec3 seat = _pick_fountain_perch();
  if (!is_set(seat)) return false;
  _do_perch(seat);
  latched = true;
  bathing = true;
  bathe_left = 0.0;
  return true;
}

}  // namespace flink
